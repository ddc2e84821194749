// The layer's transport, run in a script world of its own in the top frame of every page. This
// world shares the document with the page but none of its JavaScript: page scripts, and scripts
// of any frame, cannot reach its objects, its built-ins or its message handler, and nothing they
// do to prototypes or globals changes what runs here. So the key below never enters a page's
// world, and the address sent with each call is this document's own, read here when the call
// is made: a document that is being replaced sends its own address, not the next one's.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.webshell;
  if (!channel) return;
  var key = '__WEBSHELL_IPC_KEY__';
  var MAX = __WEBSHELL_MAX_MESSAGE__;
  var TOO_LARGE = '__WEBSHELL_TOO_LARGE__';
  // A large call goes as a request body to the layer's scheme, which costs less than a script
  // message; WebKit lets only top pages that some grant admits load that scheme at all, so a
  // large call of any other page goes as a script message, to be refused like its other calls.
  var BODY_PAGES = __WEBSHELL_BODY_PAGES__.map(function (pattern) { return new RegExp(pattern, 'i'); });
  var doc = document;

  function bodyPathOpen(address) {
    for (var i = 0; i < BODY_PAGES.length; i++) if (BODY_PAGES[i].test(address)) return true;
    return false;
  }

  // One reply event serves every reply, as one call event serves every call on the page's side;
  // a reply made while it is being dispatched gets an event of its own.
  var replyEvent = null;
  var replying = false;
  function answer(id, reply) {
    var detail = id + '\n' + reply;
    var event;
    if (replyEvent && !replying && replyEvent.initCustomEvent) {
      replyEvent.initCustomEvent('webshell:reply', false, false, detail);
      event = replyEvent;
    } else {
      event = new CustomEvent('webshell:reply', { detail: detail });
      if (!replyEvent) replyEvent = event;
    }
    var outer = replying;
    replying = true;
    try {
      doc.dispatchEvent(event);
    } finally {
      replying = outer;
    }
  }

  function failure(e) {
    return '0' + String((e && e.message) || e);
  }

  // "<call id> <L | S> LF <call>" from the page API (or any page script: whatever it sends is
  // checked on the native side like every call of this page).
  doc.addEventListener('webshell:call', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    var space = detail.indexOf(' ');
    if (cut < 0 || space < 0 || space > cut) return;
    event.preventDefault();
    var id = detail.slice(0, space);
    // A text has at least as many bytes as code units.
    if (detail.length - cut - 1 > MAX) {
      answer(id, '0' + TOO_LARGE);
      return;
    }
    var address = location.href;
    var message = key + '\n' + address + '\n' + detail.slice(cut + 1);
    var sent;
    try {
      sent = detail.slice(space + 1, cut) === 'L' && bodyPathOpen(address)
        ? fetch('webshell://ipc/', { method: 'POST', body: message, headers: { 'Content-Type': 'text/plain' } })
            .then(function (response) { return response.text(); })
        : channel.postMessage(message);
    } catch (e) {
      answer(id, failure(e));
      return;
    }
    sent.then(function (reply) {
      answer(id, typeof reply === 'string' && reply.length > 0 ? reply : '0IPC reply missing');
    }, function (e) {
      answer(id, failure(e));
    });
  });
})();
