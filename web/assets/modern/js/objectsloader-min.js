// Loads the generated "objects.js" of this page's instance, then the
// application; both run in this order.
(function () {
  "use strict";
  window.twxUrl = window.location.host;

  // The instance number of the page's path ("/instance2/stream" is 2), or null.
  function instanceNumber() {
    var rest = window.location.pathname.substring(GLOBAL_PREFIX.length - 1);
    var m = /^\/instance(\d+)/.exec(rest);
    return m ? m[1] : null;
  }
  window.determineUrlInstancePrefix = function () {
    var n = instanceNumber();
    return n === null ? GLOBAL_PREFIX : GLOBAL_PREFIX + "instance" + n + "/";
  };
  window.determineUrlInstancePrefix_noglobalprefix = function () {
    var n = instanceNumber();
    return n === null ? "/" : "/instance" + n + "/";
  };
  window.determineUrlInstancePrefix_noDuplicateInstance = function (address) {
    return address.indexOf("instance") === 0 ? GLOBAL_PREFIX + address : window.determineUrlInstancePrefix() + address;
  };

  // The generated script is fetched rather than named by a script element:
  // when the server refuses it (every session in use by other machines,
  // say), the page shows the server's text instead of loading for ever.
  var loading = document.getElementById("twx-loading");
  fetch(window.determineUrlInstancePrefix() + "objects.js", { cache: "no-store" })
    .then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) {
          loading.textContent = text || response.status + " " + response.statusText;
          return;
        }
        var objects = document.createElement("script");
        objects.text = text;
        document.body.appendChild(objects);
        var app = document.createElement("script");
        app.src = GLOBAL_PREFIX + "js/dynamic-min.js";
        document.body.appendChild(app);
      });
    })
    .catch(function (error) {
      loading.textContent = "The decoder did not answer: " + error.message;
    });
})();
