// The page API: window.__WEBSHELL__ (core.invoke, event.listen/emit/emitTo) and
// window.__WEBSHELL_INTERNALS__ (invoke, dispatchEvent). The key below exists only inside this
// closure; a frame of another origin never sees it and its messages are refused.
(function () {
  'use strict';
  var key = '__WEBSHELL_IPC_KEY__';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.webshell;
  if (!channel || window.__WEBSHELL__) return;

  // Held now, before any page script can replace them.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var fetchFn = typeof fetch === 'function' ? fetch.bind(window) : null;
  var btoaFn = typeof btoa === 'function' ? btoa : null;
  var isView = ArrayBuffer.isView;
  var encoder = typeof TextEncoder === 'function' ? new TextEncoder() : null;
  var encode = encoder ? encoder.encode.bind(encoder) : null;
  var hasOwn = Object.prototype.hasOwnProperty;
  var Bytes = Uint8Array;
  var setBytes = Uint8Array.prototype.set;
  var apply = Reflect.apply;
  var create = Object.create;
  var LARGE = 65536;
  var LONG_TEXT = 32768;

  // Whatever holds the key is made without a prototype and handled only through functions held
  // above: a page script's setter, getter or toJSON on Object.prototype, or its replacement of
  // a method it can reach, would otherwise be called with the key in reach (assigning a member,
  // JSON.stringify, fetch reading its options, encoding and copying the request body). The key
  // would then let a frame of another origin pass as the top frame.
  function bare() {
    return create(null);
  }

  // A call with long text arguments goes as one request body: the JSON header (those texts
  // left out, named in "r" with their byte lengths), a line feed, then the texts as raw UTF-8.
  function withRawTexts(message) {
    var args = message.a;
    if (!fetchFn || !encoder || !args || typeof args !== 'object' || Array.isArray(args)) return null;
    var copy = {}, parts = [], names = [];
    for (var name in args) {
      if (!hasOwn.call(args, name)) continue;
      var value = args[name];
      if (typeof value === 'string' && value.length > LONG_TEXT) {
        var bytes = encode(value);
        names.push([name, bytes.length]);
        parts.push(bytes);
        copy[name] = null;
      } else {
        copy[name] = value;
      }
    }
    if (names.length === 0) return null;
    var header = bare();
    header.k = message.k;
    header.c = message.c;
    header.a = copy;
    header.r = names;
    var head = encode(stringify(header) + '\n');
    // One plain byte array: WebKit hands a custom scheme no body made of a Blob.
    var total = head.length, i;
    for (i = 0; i < parts.length; i++) total += parts[i].length;
    var body = new Bytes(total);
    apply(setBytes, body, [head, 0]);
    for (i = 0, total = head.length; i < parts.length; i++) { apply(setBytes, body, [parts[i], total]); total += parts[i].length; }
    return body;
  }

  function postLarge(body) {
    var headers = bare();
    headers['Content-Type'] = 'text/plain';
    var init = bare();
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    return fetchFn('webshell://ipc/', init)
      .then(function (r) { return r.text(); }, function (e) { throw String((e && e.message) || e); })
      .then(decode);
  }

  function decode(reply) {
    if (typeof reply !== 'string' || reply.length === 0) throw 'IPC reply missing';
    if (reply.charAt(0) === '1') return parse(reply.slice(1));
    throw reply.slice(1);
  }

  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 32768) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoaFn(out);
  }

  function invoke(cmd, args) {
    var body, raw;
    try {
      var message = bare();
      message.k = key;
      message.c = String(cmd);
      if (args instanceof ArrayBuffer) message.b = toBase64(new Uint8Array(args));
      else if (isView(args)) message.b = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.a = args === undefined ? {} : args;
      raw = withRawTexts(message);
      if (!raw) body = stringify(message);
    } catch (e) {
      return PromiseCtor.reject(String((e && e.message) || e));
    }
    if (raw) return postLarge(raw);
    // Large arguments travel as a request body, which costs less than a script message.
    if (body.length > LARGE && fetchFn) return postLarge(body);
    return post(body).then(decode, function (e) { throw String((e && e.message) || e); });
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
