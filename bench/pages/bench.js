// The benchmark page's script, the same for the shell and the baseline. The query chooses what
// runs: bench=startup (report the load timing only), calls (call round trips, bursts and the
// transport sweep, block by block) or upload (the chunked upload); token keys every report of
// this launch.
// Everything is posted to the fake platform's report API; times are performance.now()
// milliseconds.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var mode = params.get('bench') || 'startup';
  var token = params.get('token') || 'none';
  var shellApi = window.__WEBSHELL__;
  var baseline = window.__BENCH_BASELINE__;
  var program = shellApi ? 'shell' : baseline ? 'baseline' : 'none';
  // As long as the shell's per-run key, so the baseline's message is as long as the shell's.
  var FAKE_KEY = '0123456789abcdef0123456789abcdef';

  function status(text) {
    var node = document.getElementById('status');
    if (node) node.textContent = text;
  }

  function report(name, data) {
    var body = Object.assign({ key: token + ':' + name, program: program }, data || {});
    return fetch('/__ctl/report', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body)
    });
  }

  function errorText(e) {
    return String((e && e.message) || e);
  }

  function int(name, fallback) {
    var v = parseInt(params.get(name), 10);
    return isNaN(v) ? fallback : v;
  }

  function loadTiming() {
    var nav = performance.getEntriesByType && performance.getEntriesByType('navigation')[0];
    var origin = performance.timeOrigin || performance.timing.navigationStart;
    if (nav && nav.loadEventEnd > 0) {
      return { time_origin: origin, load_event_end: origin + nav.loadEventEnd,
               response_end: origin + nav.responseEnd, dom_content_loaded: origin + nav.domContentLoadedEventEnd };
    }
    var t = performance.timing;
    return { time_origin: origin, load_event_end: t.loadEventEnd, response_end: t.responseEnd,
             dom_content_loaded: t.domContentLoadedEventEnd };
  }

  // --- one call of each kind, for both programs ---------------------------------------------

  // The message the shell's page API posts for a command without arguments.
  function equalMessage(command) {
    return JSON.stringify({ k: FAKE_KEY, c: command, a: {} });
  }

  function echoCall(text) {
    return function () {
      return baseline.echo(text).then(function (reply) {
        if (reply !== text) throw 'echo answered something else';
        return reply;
      });
    };
  }

  function shellCall(command, check) {
    return function () {
      return shellApi.core.invoke(command, {}).then(function (value) {
        if (!check(value)) throw command + ' answered ' + JSON.stringify(value);
        return value;
      });
    };
  }

  function isNull(v) { return v === null; }
  function isArray(v) { return Array.isArray(v); }

  var calls = {
    sync: program === 'shell' ? shellCall('quarn_app_ready', isNull) : echoCall(equalMessage('quarn_app_ready')),
    task: program === 'shell' ? shellCall('quarn_korvel_installed', isArray)
                              : echoCall(equalMessage('quarn_korvel_installed'))
  };

  async function sequential(call, count) {
    for (var w = 0; w < Math.min(100, count); w++) await call();
    var t0 = performance.now();
    for (var i = 0; i < count; i++) await call();
    var ms = performance.now() - t0;
    return { count: count, ms: ms, us_per_call: ms * 1000 / count };
  }

  // count calls at once; every one must be answered with the right value.
  async function burst(call, count) {
    await call();
    var t0 = performance.now();
    var pending = [];
    for (var i = 0; i < count; i++) pending.push(call());
    var outcomes = await Promise.allSettled(pending);
    var ms = performance.now() - t0;
    var answered = 0;
    var firstError = null;
    outcomes.forEach(function (o) {
      if (o.status === 'fulfilled') answered++;
      else if (firstError === null) firstError = errorText(o.reason);
    });
    return { count: count, answered: answered, lost: count - answered, ms: ms,
             calls_per_s: count * 1000 / ms, first_error: firstError };
  }

  // --- the transport sweep (shell only) -----------------------------------------------------
  // The page API hands each call to the layer's transport script as an event on the document,
  // saying which path to take; the sweep sends such events itself to choose the path, which the
  // page API otherwise picks by size. A "bare" call has an empty header line: the shell refuses
  // it as soon as it has read it, which leaves the cost of the path. A "parsed" call is JSON for
  // a command that no grant allows: read, parsed, checked and then refused with a short answer.
  var REFUSED = '0IPC message refused';
  var NOT_ALLOWED = '0Command plugin:window|set_size not allowed by ACL';
  var sweepCall = 0;

  function rawBody(size) {
    return '\n' + 'x'.repeat(Math.max(0, size - 1));
  }

  function sweepBody(size) {
    var empty = JSON.stringify({ c: 'plugin:window|set_size', a: { event: 'bench', payload: '' } });
    return JSON.stringify({ c: 'plugin:window|set_size',
                            a: { event: 'bench', payload: 'a'.repeat(Math.max(0, size - empty.length)) } });
  }

  function viaPath(path, body, wanted) {
    return function () {
      var id = 'sweep' + (++sweepCall);
      return new Promise(function (resolve, reject) {
        document.addEventListener('webshell:reply', function listener(e) {
          var cut = e.detail.indexOf('\n');
          if (e.detail.slice(0, cut) !== id) return;
          document.removeEventListener('webshell:reply', listener);
          var reply = e.detail.slice(cut + 1);
          if (reply === wanted) resolve();
          else reject(path + ' answered ' + reply.slice(0, 80));
        });
        document.dispatchEvent(new CustomEvent('webshell:call', { detail: id + ' ' + path + '\n' + body, cancelable: true }));
      });
    };
  }

  function viaInvoke(size) {
    var empty = JSON.stringify({ c: 'plugin:event|emit', a: { event: 'bench', payload: '' } });
    var payload = 'a'.repeat(Math.max(0, size - empty.length));
    return function () {
      return shellApi.core.invoke('plugin:event|emit', { event: 'bench', payload: payload });
    };
  }

  async function timedPerCall(call, iterations) {
    for (var w = 0; w < Math.min(5, iterations); w++) await call();
    var t0 = performance.now();
    for (var i = 0; i < iterations; i++) await call();
    return (performance.now() - t0) * 1000 / iterations;
  }

  async function sweep(sizes) {
    var rows = [];
    for (var s = 0; s < sizes.length; s++) {
      var size = sizes[s];
      var body = sweepBody(size);
      var iterations = Math.max(10, Math.min(400, Math.floor(16 * 1024 * 1024 / size)));
      status('sweep ' + size);
      var raw = rawBody(body.length);
      rows.push({
        size: body.length,
        iterations: iterations,
        message_raw_us: await timedPerCall(viaPath('S', raw, REFUSED), iterations),
        fetch_raw_us: await timedPerCall(viaPath('L', raw, REFUSED), iterations),
        message_us: await timedPerCall(viaPath('S', body, NOT_ALLOWED), iterations),
        fetch_us: await timedPerCall(viaPath('L', body, NOT_ALLOWED), iterations),
        invoke_us: await timedPerCall(viaInvoke(size), iterations)
      });
    }
    return rows;
  }

  // The driver runs the shell and the baseline side by side and lets them take turns, one block
  // at a time, so that both meet the same load on a shared machine. Each block waits for its
  // go (a report the driver posts) and reports its result.
  async function go(name) {
    var key = 'go:' + token + ':' + name;
    for (;;) {
      var r = await fetch('/__ctl/reports?wait_ms=30000&key=' + encodeURIComponent(key), { cache: 'no-store' });
      var found = await r.json();
      if (found.length) return;
    }
  }

  async function block(name, run) {
    await go(name);
    status(name);
    var out;
    try {
      out = await run();
    } catch (e) {
      out = { error: errorText(e) };
    }
    await report('block:' + name, out);
  }

  async function runCalls() {
    var n = int('n', 1000);
    var blocks = int('blocks', 5);
    var burstCount = int('burst', 1000);
    var sizes = (params.get('sizes') || '').split(',').filter(Boolean).map(Number);
    var figures = [['sync', calls.sync], ['task', calls.task]];
    for (var f = 0; f < figures.length; f++) {
      for (var b = 0; b < blocks; b++) {
        await block(figures[f][0] + '-' + b, sequential.bind(null, figures[f][1], n));
      }
    }
    for (var g = 0; g < figures.length; g++) {
      await block('burst_' + figures[g][0], burst.bind(null, figures[g][1], burstCount));
    }
    if (program === 'shell' && sizes.length) {
      await block('sweep', function () { return sweep(sizes).then(function (rows) { return { rows: rows }; }); });
    }
    status('done');
  }

  // --- the upload ---------------------------------------------------------------------------
  // Chunk i is the 2 MiB block with its first 4 bytes XORed with i (big-endian), so chunks differ
  // while the base64 text of all but the first 12 characters is made once, outside the timing.
  var HEAD = 9;

  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 32768) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(out);
  }

  async function runUpload() {
    var mib = int('mib', 256);
    var block = new Uint8Array(await (await fetch('/bench/block.bin', { cache: 'no-store' })).arrayBuffer());
    var count = Math.floor(mib * 1024 * 1024 / block.length);
    var rest = toBase64(block.subarray(HEAD));
    var heads = [];
    for (var i = 0; i < count; i++) {
      var head = block.slice(0, HEAD);
      head[0] ^= (i >>> 24) & 255; head[1] ^= (i >>> 16) & 255; head[2] ^= (i >>> 8) & 255; head[3] ^= i & 255;
      heads.push(toBase64(head));
    }
    await report('ready', { chunks: count, chunk_bytes: block.length });
    await go('upload');
    status('upload');
    var out = { chunks: count, chunk_bytes: block.length, total: count * block.length };
    try {
      var t0 = performance.now();
      if (program === 'shell') {
        out.path = await shellApi.core.invoke('quarn_korvel_begin', { filename: 'bench-upload.AppImage', total: out.total });
        var received = 0;
        for (var c = 0; c < count; c++) received = await shellApi.core.invoke('quarn_korvel_chunk', { data: heads[c] + rest });
        out.received = received;
      } else {
        for (var e = 0; e < count; e++) {
          var text = heads[e] + rest;
          var reply = await baseline.echo(text);
          if (reply.length !== text.length) throw 'echo answered ' + reply.length + ' characters for ' + text.length;
        }
        out.received = out.total;
      }
      out.ms = performance.now() - t0;
    } catch (err) {
      out.error = errorText(err);
    }
    status('done');
    await report('upload', out);
  }

  async function main() {
    await report('load', loadTiming());
    if (mode === 'calls') {
      await runCalls();
    } else if (mode === 'upload') {
      await runUpload();
    }
  }

  window.addEventListener('load', function () {
    // loadEventEnd is set once the load handlers have returned.
    setTimeout(function () {
      main().catch(function (e) { report('error', { error: errorText(e) }); });
    }, 0);
  });
})();
