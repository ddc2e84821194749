// The page API: window.__WEBSHELL__ (core.invoke, event.listen/emit/emitTo) and
// window.__WEBSHELL_INTERNALS__ (invoke, dispatchEvent). It holds nothing that could pass a
// call off as another page's: each call goes as an event on this document to the layer's
// transport script, which runs in a script world of its own that no page script reaches, and
// which alone can talk to native code, naming its own document's address. A frame of another
// origin cannot reach this document, so it cannot hand a call across either.
(function () {
  'use strict';
  if (window.__WEBSHELL__) return;

  // Held now, so that a page script replacing them later does not break the page's own calls.
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var CallEvent = CustomEvent;
  var initCustomEvent = CustomEvent.prototype.initCustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var btoaFn = typeof btoa === 'function' ? btoa : null;
  var isView = ArrayBuffer.isView;
  var hasOwn = Object.prototype.hasOwnProperty;
  var apply = Reflect.apply;
  var CALL = 'webshell:call';
  var REPLY = 'webshell:reply';
  // A call above LARGE code units goes as a request body, which costs less than a script
  // message; a text argument above LONG_TEXT travels raw after the header, never lexed as JSON.
  var LARGE = 65536;
  var LONG_TEXT = 32768;

  var pending = new Map();
  var nextCall = 1;

  function decode(reply) {
    if (typeof reply !== 'string' || reply.length === 0) throw 'IPC reply missing';
    if (reply.charAt(0) === '1') return parse(reply.slice(1));
    throw reply.slice(1);
  }

  // "<call id> LF <reply>", from the transport script.
  doc.addEventListener(REPLY, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    var id = +detail.slice(0, cut);
    var entry = pending.get(id);
    if (cut < 0 || !entry) return;
    pending.delete(id);
    var value;
    try {
      value = decode(detail.slice(cut + 1));
    } catch (e) {
      entry.reject(e);
      return;
    }
    entry.resolve(value);
  });

  function wellFormed(text) {
    // A lone surrogate becomes U+FFFD, as the text's UTF-8 encoding would make it anyway; done
    // here so that two texts sent one after the other cannot join two halves into a pair.
    return typeof text.isWellFormed === 'function' && !text.isWellFormed() ? text.toWellFormed() : text;
  }

  // Most calls have no long text: they are told apart without building anything.
  function hasLongText(args) {
    for (var name in args) {
      if (!hasOwn.call(args, name)) continue;
      var value = args[name];
      if (typeof value === 'string' && value.length > LONG_TEXT) return true;
    }
    return false;
  }

  // A call with long text arguments: the JSON header (those texts left out, named in "r" with
  // their lengths), a line feed, then the texts one after the other.
  function withRawTexts(call) {
    var args = call.a;
    if (!args || typeof args !== 'object' || Array.isArray(args) || !hasLongText(args)) return null;
    var copy = {}, names = [], texts = [];
    for (var name in args) {
      if (!hasOwn.call(args, name)) continue;
      var value = args[name];
      if (typeof value === 'string' && value.length > LONG_TEXT) {
        var text = wellFormed(value);
        names.push([name, text.length]);
        texts.push(text);
        copy[name] = null;
      } else {
        copy[name] = value;
      }
    }
    if (names.length === 0) return null;
    var body = stringify({ c: call.c, a: copy, r: names }) + '\n';
    for (var i = 0; i < texts.length; i++) body += texts[i];
    return body;
  }

  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 32768) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoaFn(out);
  }

  function invoke(cmd, args) {
    var body, large;
    try {
      var call = { c: String(cmd) };
      if (args instanceof ArrayBuffer) call.b = toBase64(new Uint8Array(args));
      else if (isView(args)) call.b = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else call.a = args === undefined ? {} : args;
      body = withRawTexts(call);
      large = body !== null;
      if (!large) {
        body = stringify(call);
        large = body.length > LARGE;
      }
    } catch (e) {
      return PromiseCtor.reject(String((e && e.message) || e));
    }
    return new PromiseCtor(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      // "<call id> <L: large | S: small> LF <call>"; the transport script takes the event.
      if (!send(id + (large ? ' L\n' : ' S\n') + body)) {
        pending.delete(id);
        reject('IPC unavailable');
      }
    });
  }

  // One call event serves every call: a fresh DOM event, and its wrappers in both script worlds,
  // cost more than the rest of the hand-over. A call made while that event is being dispatched
  // (from a listener of it) gets an event of its own.
  var callEvent = null;
  var sending = false;
  function send(detail) {
    var event;
    if (callEvent && !sending && initCustomEvent) {
      apply(initCustomEvent, callEvent, [CALL, false, true, detail]);
      event = callEvent;
    } else {
      event = new CallEvent(CALL, { detail: detail, cancelable: true });
      if (!callEvent) callEvent = event;
    }
    var outer = sending;
    sending = true;
    try {
      return !apply(dispatch, doc, [event]);
    } finally {
      sending = outer;
    }
  }

  // id -> {event, handler}. The native side keeps listener ids per window across page loads, so
  // an id of an earlier page can arrive here: only a handler registered for that very event runs.
  var listeners = new Map();
  var nextId = 1;

  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function unlisten() {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: event, handler: id });
      };
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
  }

  function dispatchEvent(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners.get(ids[i]);
      if (!entry || entry.event !== event || typeof entry.handler !== 'function') continue;
      try {
        entry.handler({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  var freeze = Object.freeze;
  Object.defineProperty(window, '__WEBSHELL__', {
    value: freeze({ core: freeze({ invoke: invoke }), event: freeze({ listen: listen, emit: emit, emitTo: emitTo }) }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__WEBSHELL_INTERNALS__', {
    value: freeze({ invoke: invoke, dispatchEvent: dispatchEvent }),
    writable: false, configurable: false, enumerable: false
  });
})();
