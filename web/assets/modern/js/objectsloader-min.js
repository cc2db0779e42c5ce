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

  function add(src) {
    var script = document.createElement("script");
    script.src = src;
    script.async = false;
    document.body.appendChild(script);
  }
  add(window.determineUrlInstancePrefix() + "objects.js");
  add(GLOBAL_PREFIX + "js/dynamic-min.js");
})();
