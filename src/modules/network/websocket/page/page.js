// The phone's remote control of the desktop's camera: takes control with
// the token of the scanned address, shows what the desktop reports and
// sends the user's changes. The token stays in this page's memory only.
(function () {
  "use strict";
  const Proto = window.RemoteProtocol;
  const P = Proto.Param;
  const $ = function (id) { return document.getElementById(id); };

  const HEARTBEAT_MS = 60000;
  const RETRIES = 5;
  const BUILT_IN_BACKGROUNDS = 15;

  // --- the address
  const query = new URLSearchParams(location.search);
  const addresses = query.getAll("ip");
  const wsPort = query.get("port");
  let token = query.get("token") || "";
  if (query.has("token")) {
    // Not left in the address bar, the history or a bookmark.
    query.delete("token");
    history.replaceState(null, "", location.pathname + "?" + query.toString());
  }
  const wsHost = addresses.indexOf(location.hostname) >= 0 ? location.hostname : addresses[0];

  // --- state
  let socket = null;
  let inControl = false;
  let ended = false;
  let failures = 0;
  let heartbeat = null;
  let serial = "";
  let devices = [];
  let device = null;
  let presets = [];
  let chosenPreset = -1;
  let replaceIndex = -1;
  let customBackgrounds = [];
  let imageTemplates = [];
  let greenScreen = {};
  let toastTimer = null;
  const imageUrls = [];

  function setStatus(text, state) {
    const s = $("status");
    s.textContent = text;
    s.dataset.state = state;
  }

  function toast(text) {
    const t = $("toast");
    t.textContent = text;
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { t.hidden = true; }, 4000);
  }

  const TOASTS = {
    preset_scene_limit: "There are already ten presets: delete one first.",
    remote_control_disconnected: "The computer ended the remote control.",
  };

  // --- sending

  function send(request) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(Proto.encode("Request", request));
    return true;
  }

  function setValue(param, value, extra) {
    if (!inControl) return;
    const change = { curDeviceSerialNum: serial, paramType: param };
    if (value !== undefined) change.newValue = String(value);
    Object.assign(change, extra || {});
    send({ hasValueChangeNotify: true, valueChangeNotify: change });
  }

  function updatePreset(type, position, name) {
    if (!inControl) return;
    const r = { type: type, curDeviceSerialNum: serial };
    if (position !== undefined) r.position = position;
    if (name !== undefined) r.name = name;
    send({ hasPresetUpdateRequest: true, presetUpdateRequest: r });
  }

  // --- the connection

  function connect() {
    if (!wsHost || !wsPort || !token) {
      ended = true;
      setStatus("This address is incomplete. Open Remote control on the computer and scan its code again.", "error");
      return;
    }
    setStatus(failures ? "Connection lost. Trying again…" : "Connecting to the computer…", failures ? "lost" : "connecting");
    const ws = new WebSocket("ws://" + wsHost + ":" + wsPort + "/");
    ws.binaryType = "arraybuffer";
    socket = ws;
    ws.onopen = function () {
      send({ hasControlRequest: true, controlRequest: { token: token } });
    };
    ws.onmessage = function (event) {
      if (!(event.data instanceof ArrayBuffer)) return;
      let response;
      try {
        response = Proto.decode("Response", new Uint8Array(event.data));
      } catch (e) {
        return;
      }
      receive(response);
    };
    ws.onclose = function () {
      if (socket !== ws) return;
      socket = null;
      const had = inControl;
      loseControl();
      if (ended) return;
      if (had) failures = 0;
      if (++failures > RETRIES) {
        setStatus("The computer cannot be reached. Open Remote control on the computer and scan its new code.",
                  "error");
        return;
      }
      setTimeout(connect, Math.min(1000 * failures, 5000));
    };
  }

  function end(text) {
    ended = true;
    loseControl();
    setStatus(text, "error");
    if (socket) socket.close();
  }

  function loseControl() {
    inControl = false;
    clearInterval(heartbeat);
    heartbeat = null;
    $("controls").hidden = true;
  }

  function receive(r) {
    if (r.hasControlResponse) {
      const c = r.controlResponse || {};
      if (c.success) {
        inControl = true;
        failures = 0;
        setStatus("You control the camera.", "control");
        $("controls").hidden = false;
        clearInterval(heartbeat);
        heartbeat = setInterval(function () {
          send({ hasHeartbeatRequest: true, heartbeatRequest: {} });
        }, HEARTBEAT_MS);
      } else if (c.reason === Proto.ControlFailure.ACTIVE_DISCONNECT) {
        end("The computer ended the remote control. Scan its code again to take over.");
      } else {
        end("This code is no longer valid. Open Remote control on the computer and scan its new code.");
      }
    } else if (r.hasConnectionNotify) {
      // Told to a phone that has just connected, and to one another phone
      // has taken over from.
      if (inControl) end("Another phone has taken over the camera.");
    } else if (r.hasDeviceInfoNotify) {
      showDevices(r.deviceInfoNotify || {});
    } else if (r.hasValueChangeNotify) {
      showValue(r.valueChangeNotify || {});
    } else if (r.hasPresetUpdateResponse) {
      const p = r.presetUpdateResponse || {};
      if (p.success && p.curDeviceInfo) showPresets(p.curDeviceInfo);
      else if (!p.success) toast("The preset could not be changed.");
    } else if (r.hasToastNotify) {
      const content = (r.toastNotify || {}).content || "";
      toast(TOASTS[content] || content.replace(/_/g, " "));
    } else if (r.hasImageParamPresetUpdateRequest) {
      const i = r.imageParamRequest || {};
      showTemplates(i.imageParamPresetInfos || [], i.curImageParam);
    } else if (r.hasBackgroundTemplateUpdateNotify) {
      const b = r.backgroundTemplateNotify || {};
      customBackgrounds = b.backgroundTemplates || [];
      if (b.selectedIndex !== undefined) replaceIndex = b.selectedIndex;
      showBackgrounds();
    }
  }

  // --- what the computer reports

  function imageUrl(type, data) {
    if (!data || !data.length) return "";
    const url = URL.createObjectURL(new Blob([data], { type: "image/" + (type || "jpeg") }));
    imageUrls.push(url);
    return url;
  }

  function showDevices(n) {
    devices = n.basicInfo || [];
    serial = n.curDeviceSerialNum || "";
    const choice = $("cameraChoice");
    choice.textContent = "";
    for (const d of devices) {
      const o = document.createElement("option");
      o.value = d.serialNum;
      o.textContent = d.deviceName || d.serialNum;
      choice.appendChild(o);
    }
    choice.value = serial;
    $("cameraChoiceRow").hidden = devices.length < 2;
    device = devices.find(function (d) { return d.serialNum === serial; }) || null;
    if (!device) {
      $("deviceTitle").textContent = "No camera";
      return;
    }
    $("deviceTitle").textContent = device.deviceName;
    $("deviceName").value = device.deviceName;
    if (device.zoom) {
      const z = $("zoom");
      z.min = device.zoom.minValue;
      z.max = Math.max(device.zoom.maxValue, device.zoom.minValue + 1);
      showZoom(device.zoom.curValue);
    }
    showMode(device.VideoModeType || 0);
    setControl(P.MIRROR_VER, device.verticallyMirror ? "1" : "0");
    setControl(P.MIRROR_HOR, device.horizontallyMirror ? "1" : "0");
    showPresets(device);
    const s = device.settingInfos;
    if (!s) return;
    const flags = [[P.AUTO_TRACK, s.enableAutoTrack], [P.GESTURE_TOTAL_SWITCH, s.gestureEnabled],
      [P.AUTO_EXPOSURE, s.autoExposure], [P.AUTO_WHITEBALANCE, s.autoWhiteBalance], [P.AUTO_FOCUS, s.enableAutoFocus],
      [P.HDR, s.hdr], [P.BLUR_SWITCH, s.enableBackGroudBlur], [P.REPLACE_SWITCH, s.enableBackGroudReplace]];
    for (const [param, v] of flags) if (v !== undefined) setControl(param, v ? "1" : "0");
    const numbers = [[P.BRIGHTNESS, s.brightness], [P.CONTRAST, s.contrast], [P.SATURATION, s.satutation],
      [P.SHARPNESS, s.sharpening], [P.EXPOSURE_COMPENSATION, s.exposureCompensation],
      [P.WHITE_BALANCE_TEMP, s.whiteBalanceValue], [P.MANUAL_FOCUS_VALUE, s.maualFocus],
      [P.BLUR_RADIUS, s.blurRadius]];
    for (const [param, v] of numbers) if (v !== undefined) setControl(param, String(v));
    const filters = s.imageFilterInfos || [];
    fillSelect($("imageFilter"), filters.map(function (f) { return [f.index, f.name]; }), s.curImageFilter);
    $("filterRow").hidden = filters.length === 0;
    showTemplates(s.imageParamPresetInfos || [], s.curImageParam);
    const modes = s.supportBlurModeList || [];
    fillSelect($("blurMode"), modes.map(function (m) { return [m, blurModeName(m)]; }), s.curBlurMode);
    $("blurModeRow").hidden = modes.length < 2;
    if (s.replaceIndex !== undefined) replaceIndex = s.replaceIndex;
    greenScreen = s.greenScreenParam || {};
    $("greenScreen").checked = !!greenScreen.enabled;
    $("greenScreen").parentElement.hidden = s.supportGreenScreen === false;
    $("pickColour").hidden = s.supportGreenScreen === false;
    $("effects").hidden = !s.supportVirtualCamera;
    $("noEffects").hidden = !!s.supportVirtualCamera;
    showBackgrounds();
  }

  function blurModeName(m) { return ["Plain", "Soft", "Strong"][m] || "Kind " + m; }

  function fillSelect(select, items, current) {
    select.textContent = "";
    for (const [value, label] of items) {
      const o = document.createElement("option");
      o.value = String(value);
      o.textContent = label;
      select.appendChild(o);
    }
    if (current !== undefined) select.value = String(current);
  }

  function showTemplates(list, position) {
    imageTemplates = list;
    const select = $("imageTemplate");
    fillSelect(select, list.map(function (t) { return [t.index, t.name]; }));
    select.value = position !== undefined && position >= 0 && list[position] ? String(list[position].index) : "";
    $("templateRow").hidden = list.length === 0;
  }

  function showZoom(value) {
    const z = $("zoom");
    if (!z.matches(":active")) z.value = value;
    $("zoomValue").textContent = (Number(value) / 100).toFixed(1) + "×";
  }

  function showMode(mode) {
    for (const b of document.querySelectorAll("#modes button")) {
      b.setAttribute("aria-pressed", String(Number(b.dataset.mode) === Number(mode)));
    }
  }

  function showPresets(info) {
    presets = info.presetInfos || [];
    chosenPreset = info.curPresetPos === undefined ? -1 : info.curPresetPos;
    for (const url of imageUrls.splice(0)) URL.revokeObjectURL(url);
    const list = $("presets");
    list.textContent = "";
    for (const p of presets) {
      const li = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.id = "preset" + p.index;
      b.dataset.index = p.index;
      const src = imageUrl(p.imageType, p.imageData);
      if (src) {
        const img = document.createElement("img");
        img.src = src;
        img.alt = "";
        b.appendChild(img);
      }
      const name = document.createElement("span");
      name.textContent = p.name + (p.is_default ? " (start-up)" : "");
      b.appendChild(name);
      b.addEventListener("click", function () { updatePreset(Proto.PresetUpdate.SELECT, p.index); });
      li.appendChild(b);
      list.appendChild(li);
    }
    $("noPresets").hidden = presets.length > 0;
    markPreset(chosenPreset);
    showBackgrounds();
  }

  function markPreset(index) {
    chosenPreset = index;
    for (const b of document.querySelectorAll("#presets button")) {
      b.setAttribute("aria-pressed", String(Number(b.dataset.index) === index));
    }
    const chosen = presets.find(function (p) { return p.index === index; });
    for (const id of ["updatePreset", "renamePreset", "defaultPreset", "deletePreset"]) $(id).disabled = !chosen;
    $("defaultPreset").textContent = chosen && chosen.is_default ? "Not the start-up preset" : "Make it the start-up preset";
  }

  function showBackgrounds() {
    const grid = $("backgrounds");
    grid.textContent = "";
    const add = function (index, label, src) {
      const b = document.createElement("button");
      b.type = "button";
      b.id = "background" + index;
      b.setAttribute("aria-pressed", String(index === replaceIndex));
      if (src) {
        const img = document.createElement("img");
        img.src = src;
        img.alt = label;
        b.appendChild(img);
      } else {
        b.textContent = label;
      }
      b.addEventListener("click", function () { setValue(P.REPLACE_INDEX, index); });
      grid.appendChild(b);
    };
    for (let i = 0; i < BUILT_IN_BACKGROUNDS; ++i) add(i, i < 13 ? "Scene " + (i + 1) : "Video " + (i - 12));
    for (const t of customBackgrounds) add(t.index, "Own", t.isVideo ? "" : imageUrl(t.imageType, t.imageData));
  }

  // Controls that carry one parameter each: switches and sliders.
  const byParam = {};
  for (const el of document.querySelectorAll("[data-param]")) byParam[P[el.dataset.param]] = el;

  function setControl(param, text) {
    const el = byParam[param];
    if (!el) return false;
    if (el.type === "checkbox") {
      el.checked = text === "1";
    } else if (el.type === "range") {
      if (!el.matches(":active")) el.value = Math.round(parseFloat(text));
      delete el.dataset.sent;
      showOutput(el);
    } else {
      el.value = text;
    }
    return true;
  }

  function showOutput(el) {
    const out = el.parentElement.querySelector("output");
    if (out) out.textContent = el.value;
  }

  function showValue(v) {
    if (v.curDeviceSerialNum && serial && v.curDeviceSerialNum !== serial) return;
    const text = v.newValue === undefined ? "" : v.newValue;
    switch (v.paramType) {
      case P.ZOOM: showZoom(parseInt(text, 10)); return;
      case P.VIDEO_MODE: showMode(parseInt(text, 10)); return;
      case P.PRESET_POSITION: markPreset(parseInt(text, 10)); return;
      case P.REPLACE_INDEX: replaceIndex = parseInt(text, 10); showBackgrounds(); return;
      case P.GREEN_SCREEN:
        greenScreen = v.greenScreenParam || {};
        $("greenScreen").checked = !!greenScreen.enabled;
        return;
      case P.IMAGE_FILTER: $("imageFilter").value = text; return;
      default: setControl(v.paramType, text);
    }
  }

  // --- what the user does

  for (const el of Object.values(byParam)) {
    const param = P[el.dataset.param];
    if (el.type === "checkbox") {
      el.addEventListener("change", function () { setValue(param, el.checked ? "1" : "0"); });
    } else if (el.type === "range") {
      let last = 0;
      // What was last sent, forgotten when the computer reports a value.
      const sendOnce = function () {
        if (el.value === el.dataset.sent) return;
        el.dataset.sent = el.value;
        setValue(param, el.value);
      };
      el.addEventListener("input", function () {
        showOutput(el);
        // While the finger moves, a few changes a second; the last on release.
        const now = Date.now();
        if (now - last < 250) return;
        last = now;
        sendOnce();
      });
      el.addEventListener("change", sendOnce);
    } else {
      el.addEventListener("change", function () { setValue(param, el.value); });
    }
  }

  // Held arrows turn the camera until they are let go.
  for (const b of document.querySelectorAll("#pad .dir")) {
    const pan = Number(b.dataset.pan);
    const tilt = Number(b.dataset.tilt);
    let held = false;
    const stop = function () {
      if (!held) return;
      held = false;
      b.classList.remove("held");
      setValue(P.PTZ_MID, undefined, { ptzParam: { panSpeed: 0, tiltSpeed: 0 } });
    };
    b.addEventListener("pointerdown", function (e) {
      e.preventDefault();
      if (b.setPointerCapture) b.setPointerCapture(e.pointerId);
      held = true;
      b.classList.add("held");
      setValue(P.PTZ_MID, undefined, { ptzParam: { panSpeed: pan, tiltSpeed: tilt } });
    });
    for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) b.addEventListener(name, stop);
    b.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  }
  $("resetPtz").addEventListener("click", function () { setValue(P.RESET_PTZ); });

  const zoom = $("zoom");
  const sendZoom = function (value) {
    const v = Math.max(Number(zoom.min), Math.min(Number(zoom.max), Math.round(value)));
    zoom.value = v;
    showZoom(v);
    setValue(P.ZOOM, v);
  };
  zoom.addEventListener("input", function () { showZoom(zoom.value); });
  zoom.addEventListener("change", function () { sendZoom(Number(zoom.value)); });
  const zoomStep = function () { return Math.max(10, (Number(zoom.max) - Number(zoom.min)) / 10); };
  $("zoomIn").addEventListener("click", function () { sendZoom(Number(zoom.value) + zoomStep()); });
  $("zoomOut").addEventListener("click", function () { sendZoom(Number(zoom.value) - zoomStep()); });

  for (const b of document.querySelectorAll("#modes button")) {
    b.addEventListener("click", function () { setValue(P.VIDEO_MODE, b.dataset.mode); });
  }

  $("renameCamera").addEventListener("click", function () {
    const name = $("deviceName").value.trim();
    if (name) setValue(P.CHANGE_DEVICE_NAME, name);
  });
  $("cameraChoice").addEventListener("change", function () {
    send({ hasSwitchDeviceRequest: true,
           switchDeviceRequest: { curDeviceSerialNum: serial, newDeviceSerialNum: $("cameraChoice").value } });
  });
  $("imageTemplate").addEventListener("change", function () { setValue(P.IMAGE_TEMPLATE, $("imageTemplate").value); });
  $("resetImage").addEventListener("click", function () { setValue(P.IMAGEPARAM_RESET); });

  $("addPreset").addEventListener("click", function () { updatePreset(Proto.PresetUpdate.ADD); });
  $("updatePreset").addEventListener("click", function () { updatePreset(Proto.PresetUpdate.UPDATE, chosenPreset); });
  $("deletePreset").addEventListener("click", function () { updatePreset(Proto.PresetUpdate.DELETE, chosenPreset); });
  $("defaultPreset").addEventListener("click", function () {
    const chosen = presets.find(function (p) { return p.index === chosenPreset; });
    if (chosen && chosen.is_default) updatePreset(Proto.PresetUpdate.UNDEFAULT);
    else updatePreset(Proto.PresetUpdate.DEFAULT, chosenPreset);
  });
  $("renamePreset").addEventListener("click", function () {
    const chosen = presets.find(function (p) { return p.index === chosenPreset; });
    $("presetName").value = chosen ? chosen.name : "";
    $("renameRow").hidden = false;
    $("presetName").focus();
  });
  $("renameConfirm").addEventListener("click", function () {
    const name = $("presetName").value.trim();
    $("renameRow").hidden = true;
    if (name) updatePreset(Proto.PresetUpdate.RENAME, chosenPreset, name);
  });

  $("greenScreen").addEventListener("change", function () {
    // The key colour goes with the switch: without it the computer would
    // take an empty colour.
    const param = { enabled: $("greenScreen").checked, color: greenScreen.color || "#00ff00" };
    setValue(P.GREEN_SCREEN, undefined, { greenScreenParam: param });
  });
  $("pickColour").addEventListener("click", function () { setValue(P.AUTO_PICK_COLOR); });
  $("effectsOff").addEventListener("click", function () { setValue(P.CLOSE_BLUR_REPLACE); });

  window.addEventListener("pagehide", function () {
    ended = true;
    if (socket) socket.close();
  });
  // Back from the browser's page cache: the same token, a new connection.
  window.addEventListener("pageshow", function (e) {
    if (!e.persisted || socket) return;
    ended = false;
    failures = 0;
    connect();
  });

  connect();
})();
