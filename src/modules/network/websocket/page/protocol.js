// The remote-control protocol in the browser: the schema of the messages
// the page exchanges with the desktop (one protobuf envelope per binary
// WebSocket message, proto2 rules) and their binary encoding.
(function (root) {
  "use strict";

  // Fields of each message: [number, name, type, repeated]. A type is a
  // scalar name, "enum", or the name of a message.
  const M = {
    ZoomInfo: [[1, "curValue", "uint32"], [2, "minValue", "uint32"], [3, "maxValue", "uint32"]],
    PresetPosInfo: [[1, "name", "string"], [2, "index", "int32"], [3, "is_default", "bool"],
      [4, "imageType", "string"], [5, "imageData", "bytes"], [6, "createTime", "int64"]],
    DeviceBasicInfo: [[1, "deviceName", "string"], [2, "serialNum", "string"], [3, "cameraType", "enum"],
      [4, "VideoModeType", "enum"], [5, "zoom", "ZoomInfo"], [6, "presetInfos", "PresetPosInfo", true],
      [7, "curPresetPos", "int32"], [8, "verticallyMirror", "bool"], [9, "horizontallyMirror", "bool"],
      [10, "settingInfos", "DeviceSettingInfo"], [11, "hostPTZx", "float"], [12, "hostPTZy", "float"]],
    PTZParam: [[1, "panSpeed", "float"], [2, "tiltSpeed", "float"], [3, "panValue", "float"],
      [4, "tiltVaule", "float"], [5, "hostPTZx", "double"], [6, "hostPTZy", "double"]],
    PresetUpdateRequest: [[1, "type", "enum"], [2, "position", "int32"], [3, "name", "string"],
      [4, "curDeviceSerialNum", "string"]],
    BeautyParam: [[1, "beatyId", "int32"], [2, "whitening", "int32"], [3, "smooth", "int32"],
      [4, "clear", "int32"], [5, "enabled", "bool"]],
    MakeupParam: [[1, "templateId", "int32"], [2, "intensity", "int32"], [3, "enabled", "bool"]],
    GreenScreenParam: [[1, "enabled", "bool"], [2, "color", "string"], [3, "intensity", "int32"],
      [4, "smooth", "int32"], [5, "remove", "int32"], [6, "enhance", "int32"]],
    ImageParamPreset: [[1, "name", "string"], [2, "index", "int32"]],
    ImageFilter: [[1, "name", "string"], [2, "index", "int32"]],
    DeviceSettingInfo: [[1, "compositionStyle", "int32"], [2, "trackSpeed", "int32"],
      [4, "enableAutoTrack", "bool"], [5, "enableSingleTapTracking", "bool"],
      [6, "compositionStyleEnabled", "bool"], [9, "hdr", "bool"], [12, "brightness", "int32"],
      [13, "contrast", "int32"], [14, "satutation", "int32"], [15, "sharpening", "int32"],
      [16, "imageParamReset", "bool"], [17, "autoExposure", "bool"], [18, "isoValue", "int32"],
      [19, "shutterValue", "int32"], [20, "exposureCompensation", "int32"], [21, "autoWhiteBalance", "bool"],
      [22, "whiteBalanceValue", "int32"], [34, "antiFlicker", "int32"], [48, "enableAutoFocus", "bool"],
      [49, "maualFocus", "int32"], [23, "imageParamPresetInfos", "ImageParamPreset", true],
      [24, "imageFilterInfos", "ImageFilter", true], [25, "curImageParam", "int32"],
      [26, "curImageFilter", "int32"], [27, "supportVirtualCamera", "bool"],
      [28, "enableBackGroudBlur", "bool"], [29, "enableBackGroudReplace", "bool"], [41, "blurRadius", "int32"],
      [36, "curBlurMode", "int32"], [31, "supportBlurModeList", "int32", true], [32, "replaceIndex", "int32"],
      [35, "audioCaptureMode", "int32"], [37, "enableSmartAdjust", "bool"], [38, "enablePrivacyMode", "bool"],
      [39, "enableRollAdjust", "bool"], [40, "enableLowerRes", "bool"], [50, "enableVerticalScreen", "bool"],
      [42, "gestureEnabled", "bool"], [43, "gesturePlamEnabled", "bool"], [44, "gestureVEnabled", "bool"],
      [45, "gestureLEnabled", "bool"], [46, "gestureRockEnabled", "bool"], [47, "gestureOkEnabled", "bool"],
      [51, "videoPrivacyMode", "bool"], [54, "verScreenLock", "bool"], [52, "resolution", "string"],
      [53, "funeTuningValue", "float"], [55, "enableTrackForiddenArea", "bool"],
      [56, "audioDirectionMode", "int32"], [57, "beautyParam", "BeautyParam"],
      [58, "makeupParam", "MakeupParam"], [59, "greenScreenParam", "GreenScreenParam"],
      [60, "enable4KResolution", "bool"], [61, "supportSuperBokeh", "bool"],
      [62, "support4KSuperBokeh", "bool"], [63, "pitch", "int32"], [64, "isVirtualCamera", "bool"],
      [65, "supportGreenScreen", "bool"]],
    ImageParamPresetUpdateRequest: [[1, "imageParamPresetInfos", "ImageParamPreset", true],
      [2, "curImageParam", "int32"], [3, "curDeviceSerialNum", "string"]],
    UVCRequest: [[1, "curDeviceSerialNum", "string"], [2, "paramType", "enum"], [3, "value", "int64"]],
    UVCExtendRequest: [[1, "curDeviceSerialNum", "string"], [2, "paramType", "enum"], [3, "selector", "enum"],
      [4, "data", "int32", true], [5, "presetPosIndex", "int32"]],
    DeviceInfoNotification: [[1, "basicInfo", "DeviceBasicInfo", true], [2, "curDeviceSerialNum", "string"]],
    ValueChangeNotification: [[1, "curDeviceSerialNum", "string"], [2, "paramType", "enum"],
      [3, "newValue", "string"], [4, "ptzParam", "PTZParam"], [5, "beautyParam", "BeautyParam"],
      [6, "makeupParam", "MakeupParam"], [7, "greenScreenParam", "GreenScreenParam"]],
    SwitchDeviceRequest: [[1, "curDeviceSerialNum", "string"], [2, "newDeviceSerialNum", "string"]],
    ConnectionNotification: [[1, "connectNum", "uint32"], [2, "inControl", "bool"]],
    ControlRequest: [[1, "token", "string"]],
    ControlResponse: [[1, "success", "bool"], [2, "reason", "enum"]],
    HeartbeatRequest: [],
    HeartbeatResponse: [],
    PresetUpdateResponse: [[1, "success", "bool"], [2, "reason", "enum"], [3, "curDeviceInfo", "DeviceBasicInfo"]],
    ImageParamPresetUpdateResponse: [[1, "success", "bool"], [2, "reason", "enum"],
      [3, "curDeviceInfo", "DeviceBasicInfo"]],
    ToastNotification: [[1, "curDeviceSerialNum", "string"], [2, "content", "string"]],
    BackgroundTemplate: [[1, "index", "int32"], [2, "type", "string"], [3, "isVideo", "bool"],
      [4, "imageType", "string"], [5, "imageData", "bytes"], [6, "createTime", "int64"]],
    BackgroundTemplateUpdateNotification: [[1, "backgroundTemplates", "BackgroundTemplate", true],
      [2, "selectedIndex", "int32"], [3, "curDeviceSerialNum", "string"]],
    Request: [[1, "hasUvcRequest", "bool"], [2, "hasUvcExtendRequest", "bool"],
      [3, "hasSwitchDeviceRequest", "bool"], [4, "hasControlRequest", "bool"],
      [5, "hasHeartbeatRequest", "bool"], [6, "hasPresetUpdateRequest", "bool"],
      [7, "hasValueChangeNotify", "bool"], [10, "uvcRequest", "UVCRequest"],
      [11, "uvcExtendRequest", "UVCExtendRequest"], [12, "switchDeviceRequest", "SwitchDeviceRequest"],
      [13, "controlRequest", "ControlRequest"], [14, "heartbeatRequest", "HeartbeatRequest"],
      [15, "presetUpdateRequest", "PresetUpdateRequest"], [16, "valueChangeNotify", "ValueChangeNotification"]],
    Response: [[1, "hasDeviceInfoNotify", "bool"], [2, "hasValueChangeNotify", "bool"],
      [3, "hasControlResponse", "bool"], [4, "hasConnectionNotify", "bool"],
      [5, "hasHeartbeatResponse", "bool"], [6, "hasPresetUpdateResponse", "bool"],
      [7, "hasToastNotify", "bool"], [8, "hasImageParamPresetUpdateRequest", "bool"],
      [9, "hasBackgroundTemplateUpdateNotify", "bool"], [10, "deviceInfoNotify", "DeviceInfoNotification"],
      [11, "valueChangeNotify", "ValueChangeNotification"], [12, "controlResponse", "ControlResponse"],
      [13, "connectionNotify", "ConnectionNotification"], [14, "heartbeatResponse", "HeartbeatResponse"],
      [15, "presetUpdateResponse", "PresetUpdateResponse"], [16, "toastNotify", "ToastNotification"],
      [17, "imageParamRequest", "ImageParamPresetUpdateRequest"],
      [18, "backgroundTemplateNotify", "BackgroundTemplateUpdateNotification"]],
  };

  // The parameters a value change names.
  const Param = {
    MIRROR_VER: 1, MIRROR_HOR: 2, RESET_PTZ: 3, ZOOM: 4, VIDEO_MODE: 5, PTZ_MID: 6, PTZ_OP: 7,
    TRACK_SPEED: 9, COMPOSITION_STYLE: 10, COMPOSITION_STYLE_SWITCH: 11, AUTO_TRACK: 12,
    SINGLE_TAPTRACKING: 13, ISO_VALUE: 14, SHUTTER_VALUE: 15, EXPOSURE_COMPENSATION: 16, AUTO_EXPOSURE: 17,
    AUTO_FOCUS: 18, MANUAL_FOCUS_VALUE: 19, AUTO_WHITEBALANCE: 20, WHITE_BALANCE_TEMP: 21, BRIGHTNESS: 22,
    CONTRAST: 23, SATURATION: 24, SHARPNESS: 25, HDR: 26, ANTI_FLICKER: 27, BLUR_SWITCH: 28,
    REPLACE_SWITCH: 29, BLUR_RADIUS: 30, BLUR_MODE: 31, REPLACE_INDEX: 32, AUDIO_CAPTURE_MODE: 33,
    SMART_ADJUST: 34, PRIVACY_MODE: 35, LOWER_RES: 37, VERTICAL_SCREEN: 38, GESTURE_TOTAL_SWITCH: 39,
    GESTURE_PALM_SWITCH: 40, GESTURE_V_SWITCH: 41, GESTURE_L_SWITCH: 42, GESTURE_ROCK_SWITCH: 43,
    GESTURE_OK_SWITCH: 44, HOST_PTZ_INFO: 45, IMAGE_FILTER: 46, IMAGE_TEMPLATE: 47, CLOSE_BLUR_REPLACE: 48,
    VIDEO_PRIVACY_MODE: 49, FINE_TUNING: 50, TRACK_FORBIDDEN_AREA: 51, VER_SCREEN_LOCK: 52, IMAGE_BEAUTY: 53,
    IMAGE_BEAUTY_TEMPLATE: 54, GREEN_SCREEN: 55, AUDIO_MODE: 56, PREVIEW_STATE: 57, RESOLUTION_4K: 58,
    SUPPORT_SUPER_BOKEH: 59, SUPPORT_4K_SUPER_BOKEH: 60, PITCH: 61, BACKGROUND_DELETE: 62,
    IS_VIRTUAL_CAMERA: 63, AUTO_PICK_COLOR: 64, FRAME_RATE: 65, DEFAULT_TRACK: 66, SUPPORT_GREEN_SCREEN: 67,
    PRESET_POSITION: 103, CHANGE_DEVICE_NAME: 105, RESOLUTION: 106, IMAGEPARAM_RESET: 107,
    SAVE_IMAGEPARAM_PRESET: 108,
  };
  const PresetUpdate = { ADD: 0, UPDATE: 1, DELETE: 2, RENAME: 3, SELECT: 4, DEFAULT: 5, UNDEFAULT: 6 };
  const ControlFailure = { UNKNOW_FAILURE: 0, ANOTHER_CONNECTION_EXISTS: 1, TOKEN_INVALID: 2, ACTIVE_DISCONNECT: 3 };

  const WIRE = { uint32: 0, int32: 0, int64: 0, bool: 0, enum: 0, double: 1, float: 5, string: 2, bytes: 2 };
  const utf8In = new TextEncoder();
  const utf8Out = new TextDecoder("utf-8");

  function wireOf(type) { return type in WIRE ? WIRE[type] : 2; }

  // --- encoding

  function Writer() { this.bytes = []; }
  Writer.prototype.varint = function (value) {
    let v = BigInt.asUintN(64, BigInt(value));
    while (v >= 0x80n) {
      this.bytes.push(Number(v & 0x7Fn) | 0x80);
      v >>= 7n;
    }
    this.bytes.push(Number(v));
  };
  Writer.prototype.raw = function (array) { for (let i = 0; i < array.length; ++i) this.bytes.push(array[i]); };

  function encodeValue(w, type, value) {
    switch (type) {
      case "bool": w.varint(value ? 1 : 0); return;
      case "int32": case "enum": case "int64": w.varint(Math.trunc(Number(value))); return;
      case "uint32": w.varint(Number(value) >>> 0); return;
      case "float": {
        const b = new DataView(new ArrayBuffer(4));
        b.setFloat32(0, value, true);
        w.raw(new Uint8Array(b.buffer));
        return;
      }
      case "double": {
        const b = new DataView(new ArrayBuffer(8));
        b.setFloat64(0, value, true);
        w.raw(new Uint8Array(b.buffer));
        return;
      }
      case "string": {
        const b = utf8In.encode(String(value));
        w.varint(b.length);
        w.raw(b);
        return;
      }
      case "bytes": w.varint(value.length); w.raw(value); return;
      default: {
        const inner = encodeMessage(type, value);
        w.varint(inner.length);
        w.raw(inner);
      }
    }
  }

  // The message as bytes, its fields in ascending number order; a field
  // that is absent (undefined or null) is not written.
  function encodeMessage(name, object) {
    const fields = M[name];
    if (!fields) throw new Error("no message " + name);
    const w = new Writer();
    const sorted = fields.slice().sort(function (a, b) { return a[0] - b[0]; });
    for (const [number, field, type, repeated] of sorted) {
      const value = object ? object[field] : undefined;
      if (value === undefined || value === null) continue;
      const values = repeated ? value : [value];
      for (const v of values) {
        w.varint(number * 8 + wireOf(type));
        encodeValue(w, type, v);
      }
    }
    return Uint8Array.from(w.bytes);
  }

  // --- decoding

  function Reader(bytes, start, end) { this.b = bytes; this.p = start; this.end = end; }
  Reader.prototype.varint = function () {
    let result = 0n;
    let shift = 0n;
    for (let i = 0; i < 10; ++i) {
      if (this.p >= this.end) throw new Error("truncated varint");
      const byte = this.b[this.p++];
      result |= BigInt(byte & 0x7F) << shift;
      if ((byte & 0x80) === 0) return result;
      shift += 7n;
    }
    throw new Error("varint too long");
  };
  Reader.prototype.take = function (n) {
    if (n < 0 || this.p + n > this.end) throw new Error("length past the end");
    const start = this.p;
    this.p += n;
    return start;
  };

  function scalarOf(type, raw) {
    switch (type) {
      case "bool": return raw !== 0n;
      case "int32": case "enum": return Number(BigInt.asIntN(32, raw));
      case "uint32": return Number(BigInt.asUintN(32, raw));
      case "int64": return Number(BigInt.asIntN(64, raw));
      default: throw new Error("not a varint type " + type);
    }
  }

  function decodeMessage(name, bytes, start, end) {
    const fields = M[name];
    if (!fields) throw new Error("no message " + name);
    const byNumber = {};
    for (const f of fields) byNumber[f[0]] = f;
    const out = {};
    for (const [, field, type, repeated] of fields) {
      if (repeated) out[field] = [];
      else if (!(type in WIRE)) out[field] = undefined;
    }
    const r = new Reader(bytes, start || 0, end === undefined ? bytes.length : end);
    while (r.p < r.end) {
      const key = Number(r.varint());
      const number = Math.floor(key / 8);
      const wire = key & 7;
      if (number === 0) throw new Error("field number 0");
      const f = byNumber[number];
      const expected = f ? wireOf(f[2]) : -1;
      // A packed run of a repeated varint field.
      if (f && f[3] && expected === 0 && wire === 2) {
        const n = Number(r.varint());
        const at = r.take(n);
        const inner = new Reader(bytes, at, at + n);
        while (inner.p < inner.end) out[f[1]].push(scalarOf(f[2], inner.varint()));
        continue;
      }
      let value;
      if (wire === 0) {
        const raw = r.varint();
        if (f && expected === 0) value = scalarOf(f[2], raw);
      } else if (wire === 1) {
        const at = r.take(8);
        if (f && expected === 1) value = new DataView(bytes.buffer, bytes.byteOffset + at, 8).getFloat64(0, true);
      } else if (wire === 5) {
        const at = r.take(4);
        if (f && expected === 5) value = new DataView(bytes.buffer, bytes.byteOffset + at, 4).getFloat32(0, true);
      } else if (wire === 2) {
        const n = Number(r.varint());
        const at = r.take(n);
        if (f && expected === 2) {
          if (f[2] === "string") value = utf8Out.decode(bytes.subarray(at, at + n));
          else if (f[2] === "bytes") value = bytes.slice(at, at + n);
          else value = decodeMessage(f[2], bytes, at, at + n);
        }
      } else {
        throw new Error("wire type " + wire);
      }
      if (value === undefined) continue;
      if (f[3]) out[f[1]].push(value);
      else out[f[1]] = value;
    }
    return out;
  }

  const api = {
    messages: M,
    Param: Param,
    PresetUpdate: PresetUpdate,
    ControlFailure: ControlFailure,
    encode: function (name, object) { return encodeMessage(name, object); },
    decode: function (name, bytes) {
      const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      return decodeMessage(name, b, 0, b.length);
    },
  };
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.RemoteProtocol = api;
})(typeof self !== "undefined" ? self : this);
