// The baseline's one document-start script: the echo handler behind a promise-returning call,
// taken before any page script runs (as the shell's page API takes its channel).
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.echo;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  window.__BENCH_BASELINE__ = Object.freeze({ echo: function (text) { return post(text); } });
})();
