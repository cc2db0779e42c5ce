/*
 * Event glue of the classic interface's controls.
 *
 * Varkel.event(name, callback) binds callback to the document event
 * "varkel:" + name; Varkel.event(name, data) triggers that event with data.
 * The update client (varkel.js) registers its "send" handler here and turns
 * DEBUG off: while DEBUG is on, this file answers every "send" itself, as a
 * fake server, by copying the value into the widget record and triggering
 * "receive" - so a page of controls can be tried without the decoder.
 */
var DEBUG = true;

var Varkel = {
    event: null,

    init: function () {
        // The page is not dragged around on touch screens.
        document.addEventListener('touchmove', function (e) {
            if (e.cancelable)
                e.preventDefault();
        }, { passive: false });

        Varkel.event = function (name, callback, params) {
            if (typeof callback === 'function') {
                $(document).bind('varkel:' + name, params !== undefined ? params : null, callback);
            } else {
                $(document).trigger('varkel:' + name, [callback]);
            }
        };

        Varkel.event('send', function (event, data) {
            if (!DEBUG || data === undefined || typeof WIDGET === 'undefined')
                return;
            var widget = WIDGET[data.id];
            if (widget === undefined)
                return;
            widget.value = data.value;
            Varkel.event('receive', data);
        });

        Varkel.event('receive', function (event, data) {
            if (DEBUG && typeof console !== 'undefined')
                console.log('receive ' + data.id + ' = ' + data.value);
        });
    }
};

$(document).ready(function () {
    Varkel.init();
});
