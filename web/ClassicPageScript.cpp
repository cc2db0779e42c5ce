// The fixed texts of the classic settings page's head: the construction
// functions that write each setting's box and control, and the behaviour
// that drives the controls and shows what the server reports. The page's
// main script ("/image/varkel.js") calls the update functions and receives
// every change through on_receive.
#include "web/ClassicPageScript.h"

namespace web {

// Heads the construction functions in the page that is sent, so it is text for whoever reads the
// page source. Every line opens and closes its own HTML comment, so no line depends on the next. A
// skin that replaces the functions under this heading has to keep the element ids and the handler
// names, because the behaviour code finds the controls by them.
const char kBanner1[] =
    "<!-- -------------------------------------------------------- -->\n"
    "<!--                                                          -->\n"
    "<!--    Widget generation code - override to make new skin    -->\n"
    "<!--                                                          -->\n"
    "<!-- -------------------------------------------------------- -->\n";

// Heads the behaviour code, in the same line-by-line form as the first banner. What follows it
// holds the state of the controls, and the construction functions write into that state.
const char kBanner2[] =
    "<!-- -------------------------------------------------------- -->\n"
    "<!--                                                          -->\n"
    "<!--      Remaining JavaScript code. Controls behavior.       -->\n"
    "<!--                                                          -->\n"
    "<!-- -------------------------------------------------------- -->\n";

// The text ends inside BoxIn, just after its opening brace. The line that sets w and h has to
// follow it, and then kConstructionBody, which uses both at once; in any other order the script
// does not parse. Everything between the raw string's delimiters goes to the browser, notes
// included.
const char kConstructionHead[] = R"JS(    var img_empty = "/image/web__s.gif";
    var img_base_url = "/image/";
    var img_sliderbar = img_base_url + "web__sliderbar.png";
    var img_sliderback = img_base_url + "web__sliderback.png";
    var img_sliderbar_disabled = img_base_url + "web__sliderbar-disabled.png";
    var img_sliderback_disabled = img_base_url + "web__sliderback-disabled.png";
    var img_closed = img_base_url + "web__widget_closed.png";
    var img_opened = img_base_url + "web__widget_opened.png";

    function BoxIn(id, style, text, textalign, enabled, half_height, width_prc, height_prc)
    {
)JS";

// Then "      var w = <box width> * width_prc / 100;      var h = <box height> * height_prc / 100;\n".
const char kConstructionBody[] = R"JS(      var s = '<div class="' + (half_height ? 'box-half' : 'box') + '" width="' + w + '" style="width:' + w + '; height:' + h + ';">';
      s += '<div id="external_' + id + '" class="' + enabled + '">';
      s += '<div class="box-background"><img id="bg_' + id + '" src="' + img_base_url + 'web__widget_' + style + '.png" class="box-background-image"></div>';
      var text_class = 'box-text';
      var click = '';
      if (textalign == -1) {
        text_class = 'box-text-left';
      } else if (textalign == 2) {
        text_class = 'box-text-checkbox';
        click = ' onclick="checkbox_click(event, ' + id + ')"';
      } else if (textalign == 3) {
        text_class = 'box-text-button';
        click = ' onclick="button_click(event, ' + id + ')"';
      }
      var hidden = (half_height || textalign == -2) ? ' style="visibility: hidden;"' : '';
      s += '<div class="' + text_class + '"' + click + hidden + '>' + text + '</div>';
      s += '<div class="content" id="content_' + id + '"' + (half_height ? ' style="top:-20px;"' : '') + '>';
      return s;
    }

    function BoxOut()
    {
      return '</div></div></div>';
    }

    function Html5(id)
    {
      return '<canvas id="' + id + '" style="left:10%; top:5%; width:90%; height:90%;"></canvas>';
    }

    function PartsRow(id, gui_class, handler, left, middle, right, right_width)
    {
      var click = ' class="' + gui_class + '" onclick="' + handler + '(event, ' + id + ')"';
      return '<table cellpadding="0" cellspacing="0" border="0"><tr>' +
        '<td width="8"><img src="' + img_empty + '" width="8"' + click + '></td>' +
        '<td width="4"><img id="button_' + id + '_L" src="' + left + '" width="4" height="40"' + click + '></td>' +
        '<td width="100%"><img id="button_' + id + '_M" src="' + middle + '" width="100%" height="40"' + click + '></td>' +
        '<td width="31"><img id="button_' + id + '_R" src="' + right + '" width="' + right_width + '" height="40"' + click + '></td>' +
        '<td width="8"><img src="' + img_empty + '" width="8"' + click + '></td>' +
        '</tr></table>';
    }

    function WidgetBool(id, value, style, text, show_inverted)
    {
      v[id] = value;
      v_invert[id] = show_inverted;
      var stem = img_base_url + 'web__widget_' + style;
      return '<div class="oldstyle" id="' + id + '">' +
        PartsRow(id, 'content-checkbox-gui', 'checkbox_click', stem + '_L.png', stem + '_M.png', stem + '_R.png', 31) + '</div>';
    }

    function WidgetClickableButton(id)
    {
      v[id] = 0;
      var stem = img_base_url + 'web__button';
      return '<div class="oldstyle" id="' + id + '">' +
        PartsRow(id, 'content-button-gui', 'button_click', stem + '_L.png', stem + '_M.png', stem + '_R.png', 4) + '</div>';
    }

    function WidgetOpenButton(id)
    {
      return '<img id="img_hropen_' + id + '" src="' + img_empty + '" class="content-checkbox-gui" onclick="clck_openclose(' + id + ')">';
    }

    function WidgetSlider(id, value, stepsize, txt, title, enabled)
    {
      v[id] = value;
      v_step[id] = stepsize;
      var on = !(enabled == 0 || enabled === false);
      return '<div class="oldstyle" id="' + id + '">' +
        '<div class="content-slider"><div class="content-slider-gui">' +
        '<img id="sliderbar_' + id + '" src="' + (on ? img_sliderbar : img_sliderbar_disabled) + '" width="' + (value * 100) + '%" class="content-slider-gui-bar">' +
        '<img id="sliderback_' + id + '" src="' + (on ? img_sliderback : img_sliderback_disabled) + '" class="content-slider-gui-back">' +
        '</div>' +
        '<img id="slider_' + id + '" src="' + img_empty + '" class="content-slider-capture"' +
        ' onmousedown="mouse_down_old(event, ' + id + '); return false;"' +
        ' onmousemove="slider_drag(event, ' + id + '); return false;"' +
        ' ontouchstart="block_slide = true;" ontouchend="block_slide = false;"' +
        ' ontouchmove="touch_move_old(event, ' + id + '); return false;"' +
        ' onclick="slider_click(event, ' + id + ');">' +
        '</div>' +
        '<div id="text_value_' + id + '" class="content-slider-value-text">' + txt + '</div>' +
        '<div id="text_title_' + id + '" class="content-slider-title-text">' + title + '</div>' +
        '</div>';
    }

    function WidgetString(id, value, hidden)
    {
      return '<div class="oldstyle" id="' + id + '"><div class="content-string">' +
        '<input type="' + (hidden ? 'password' : 'text') + '" class="content-string-gui" id="string_' + id + '" value="' + value + '" onchange="clck_string(' + id + ')">' +
        '</div></div>';
    }

    function WidgetNumber(id, value, digits, kind)
    {
      return '<div class="oldstyle" id="' + id + '"><div class="content-' + kind + '">' +
        '<input type="text" class="content-' + kind + '-gui" id="slider_' + id + '" value="' + value + '" maxlength="' + digits + '" onchange="clck_slider(' + id + ')">' +
        '</div></div>';
    }

    function WidgetHex(id, value, digits)
    {
      return WidgetNumber(id, value, digits, 'hex');
    }

    function WidgetDec(id, value, digits)
    {
      return WidgetNumber(id, value, digits, 'dec');
    }

    function WidgetEnum(id, options)
    {
      return '<div class="oldstyle" id="' + id + '"><div class="content-enum">' +
        '<select class="content-enum-gui" id="slider_' + id + '" onchange="clck_slider(' + id + ')">' + options + '</select>' +
        '</div></div>';
    }
)JS";

// The state of the page's controls, indexed by parameter id, and the functions that work on it. A
// user's change goes from a handler through clck to on_receive as an object with id and value;
// reported values come in through the update_old functions, which redraw the control and, except
// for strings and buttons, store the value in v. checkbox_click flips v but leaves the images
// alone; update_old_checkbox draws them.
const char kBehaviour[] = R"JS(    var down_left = 0;
    var down_right = 0;
    var down_left_id = 0;
    var down_right_id = 0;
    var down_right_motion = 0;
    var down_right_tickdelay = 0;
    var down_right_tickcount = 0;
    var block_slide = 0;
    var v = [];
    var v_invert = [];
    var v_step = [];
    var url_cat = "";
    var url_request_waiting = false;

    function element(name)
    {
      return document.getElementById(name);
    }

    function set_class(name, enabled)
    {
      var e = element(name);
      if (e) e.className = (enabled == 1) ? 'enabled' : 'disabled';
    }

    function update_old_slider(id, enabled, txt, relative)
    {
      var text = element('text_value_' + id);
      if (text) text.innerHTML = txt;
      if (element('external_' + id)) {
        set_class('external_' + id, enabled);
        var bar = element('sliderbar_' + id);
        if (bar) bar.src = (enabled != 0) ? img_sliderbar : img_sliderbar_disabled;
        var back = element('sliderback_' + id);
        if (back) back.src = (enabled != 0) ? img_sliderback : img_sliderback_disabled;
      }
      v[id] = relative;
      var bar2 = element('sliderbar_' + id);
      if (bar2)
        bar2.style.width = (v[id] * 100) + '%';
      else
        console.log('Unsupported ID ' + id);
    }

    function update_old_checkbox(id, enabled, relative)
    {
      var state = ((relative == 0) != ((v_invert[id] || 0) != 0)) ? 'off' : 'on';
      var stem = img_base_url + 'web__widget_' + state + ((enabled == 0) ? '-disabled' : '');
      set_class('external_' + id, enabled);
      element('button_' + id + '_L').src = stem + '_L.png';
      element('button_' + id + '_M').src = stem + '_M.png';
      element('button_' + id + '_R').src = stem + '_R.png';
      v[id] = relative;
    }

    function update_old_button(id, enabled)
    {
      var stem = img_base_url + 'web__button' + ((enabled == 0) ? '-disabled' : '');
      set_class('external_' + id, enabled);
      element('button_' + id + '_L').src = stem + '_L.png';
      element('button_' + id + '_M').src = stem + '_M.png';
      element('button_' + id + '_R').src = stem + '_R.png';
    }

    function update_old_enum(id, enabled, relative, reload, bruteforce_reload)
    {
      var e = element('slider_' + id);
      var shown = e.value;
      // A value the list does not offer (a sound card absent today) is shown
      // as the list's own "unknown" entry: no reason to load the page again.
      var known = e.tagName != 'SELECT';
      for (var i = 0; !known && i < e.options.length; i++)
        known = e.options[i].value == relative;
      var must_reload = reload && known && (bruteforce_reload || (shown !== '' && shown != relative));
      if (element('content_' + id)) set_class('content_' + id, enabled);
      e.className = (enabled == 1) ? 'enabled' : 'disabled';
      if (known) e.value = relative;
      v[id] = relative;
      if (must_reload) window.location.reload();
    }

    function update_old_string(id, enabled, text)
    {
      var e = element('string_' + id);
      e.value = text;
      e.className = (enabled == 1) ? 'enabled' : 'disabled';
    }

    function clck_openclose(id)
    {
      var open = element('hr-open-' + id);
      var closed = element('hr-closed-' + id);
      var image = element('img_hropen_' + id);
      if (open.style.visibility == 'visible') {
        open.style.visibility = 'hidden';
        open.style.position = 'absolute';
        closed.style.visibility = 'visible';
        closed.style.position = 'relative';
        if (image) image.src = img_closed;
      } else {
        open.style.visibility = 'visible';
        open.style.position = 'relative';
        closed.style.visibility = 'hidden';
        closed.style.position = 'absolute';
        if (image) image.src = img_opened;
      }
    }

    function clck(id, val)
    {
      var data = [];
      data.id = id;
      data.value = val;
      on_receive(undefined, data);
    }

    function clck_slider(id)
    {
      clck(id, escape(element('slider_' + id).value));
    }

    function clck_string(id)
    {
      clck(id, element('string_' + id).value);
    }

    function clck_slider2(id)
    {
      clck(id, escape(v[id]));
    }

    function slider_place(id)
    {
      element('sliderbar_' + id).style.width = (v[id] * 100) + '%';
      clck_slider2(id);
    }

    function slider_place_all()
    {
      for (var id in v) {
        var bar = element('sliderbar_' + id);
        if (bar) bar.style.width = (v[id] * 100) + '%';
      }
    }

    function safebutton(e)
    {
      if (e.which !== undefined && e.which !== null) {
        if (e.which == 1) return 0;
        if (e.which == 3) return 2;
        return -1;
      }
      if (e.button !== undefined && e.button !== null) {
        if (e.button == 1) return 0;
        return e.button;
      }
      return 0;
    }

    function checkbox_click(evt, id)
    {
      var e = window.event || evt;
      if (safebutton(e) != 0) return;
      v[id] = 1 - v[id];
      clck(id, v[id]);
    }

    function button_click(evt, id)
    {
      var e = window.event || evt;
      if (safebutton(e) != 0) return;
      clck(id, 0);
    }

    function slider_click(evt, id)
    {
      var e = window.event || evt;
      var b = safebutton(e);
      var before, result;
      if (b == 0) {
        before = down_left;
        down_left = true;
        result = slider_drag(evt, id);
        down_left = before;
        return result;
      }
      if (b == 2) {
        before = down_right;
        down_right = true;
        result = slider_move_tick(evt, id);
        down_right = before;
        return result;
      }
    }

    function slider_drag_internal(x, id)
    {
      var W = element('slider_' + id).offsetWidth;
      var xs = (x - W / 2) / 0.9 + W / 2;
      if (xs < 0) xs = 0;
      if (xs > W) xs = W;
      v[id] = W > 0 ? xs / W : 0;
      slider_place(id);
    }

    function event_x(e)
    {
      return (e.offsetX === undefined || e.offsetX == 0) ? e.layerX : e.offsetX;
    }

    function slider_drag(evt, id)
    {
      var e = window.event || evt;
      if (!down_left || id != down_left_id) return;
      slider_drag_internal(event_x(e), id);
    }

    function slider_move_tick_internal()
    {
      var id = down_right_id;
      if (down_right_motion < 0) {
        v[id] = v[id] - v_step[id];
        if (v[id] < 0) v[id] = 0;
      } else if (down_right_motion > 0) {
        v[id] = v[id] + v_step[id];
        if (v[id] > 1) v[id] = 1;
      }
      slider_place(id);
    }

    function slider_move_tick(evt, id)
    {
      var e = window.event || evt;
      if (!down_right || id != down_right_id) return;
      var W = element('slider_' + id).offsetWidth;
      var r = W > 0 ? ((event_x(e) - W / 2) / 0.9 + W / 2) / W : 0.5;
      if (r < 0.4) down_right_motion = -1;
      if (r > 0.6) down_right_motion = 1;
      down_right_id = id;
      down_right_tickdelay = 24;
      down_right_tickcount = 0;
      slider_move_tick_internal();
    }

    function mouse_down_old(evt, id)
    {
      var e = window.event || evt;
      var b = safebutton(e);
      if (b == 0) {
        down_left = 1;
        down_left_id = id;
      } else if (b == 2) {
        down_right = 1;
        down_right_id = id;
        slider_move_tick(evt, id);
      }
    }

    function mouse_up_old()
    {
      down_left = 0;
      down_right = 0;
    }

    function touch_move_old(evt, id)
    {
      var e = window.event || evt;
      e.preventDefault();
      var touch = e.targetTouches[0];
      var x = touch.pageX;
      for (var o = element('slider_' + id); o; o = o.offsetParent) x -= o.offsetLeft;
      slider_drag_internal(x, id);
    }
)JS";

}  // namespace web
