// Install bridge: the program catalogue (the korvel panel) asks by window messages to download,
// install, list, launch and cancel the platform's PC programs. Downloads stream into the shell's
// korvel slot in base64 chunks, so an installer is never held whole in the page and no save
// dialog appears. Inert on every page that is not a korvel panel page.
(function () {
  try {
    const PANEL_PATH = '/app/korvel-desktop';
    const pagePath = String(window.location.pathname);
    if (pagePath !== PANEL_PATH && pagePath.indexOf(PANEL_PATH + '/') !== 0) return;
    if (!window.__WEBSHELL__ && !window.__WEBSHELL_INTERNALS__) return;

    const PLATFORM_DOMAIN = '@QUARN_PLATFORM_DOMAIN@';
    const PROGRESS_PERIOD_MS = 500;
    const CHUNK_BYTES = 2 << 20;
    const SIZE_TOLERANCE = 4096;
    const BASE64_PIECE = 0x8000;

    const QUARN_ADDRESS = new RegExp(
      '^https://([a-z0-9-]+\\.)*' + PLATFORM_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '/', 'i');

    function noop() {}

    function now() {
      try {
        if (typeof performance !== 'undefined' && performance && typeof performance.now === 'function') {
          return performance.now();
        }
      } catch (e) { /* fall back to the wall clock */ }
      return Date.now();
    }

    // The shell rejects with plain error texts; "no shell" follows the same form.
    function invoke(cmd, args) {
      try {
        const api = window.__WEBSHELL__;
        if (api && api.core && typeof api.core.invoke === 'function') {
          return Promise.resolve(api.core.invoke(cmd, args));
        }
        const internals = window.__WEBSHELL_INTERNALS__;
        if (internals && typeof internals.invoke === 'function') {
          return Promise.resolve(internals.invoke(cmd, args));
        }
        return Promise.reject('no shell');
      } catch (e) {
        return Promise.reject(e);
      }
    }

    function reasonOf(error) {
      try {
        if (error !== null && error !== undefined && typeof error.message === 'string') return error.message;
        return String(error);
      } catch (e) {
        return 'error';
      }
    }

    function reply(fields) {
      const message = { quarnKorvelReply: 1 };
      for (const name of Object.keys(fields)) message[name] = fields[name];
      try {
        window.postMessage(message, window.location.origin);
      } catch (e) { /* nothing to tell the page then */ }
    }

    function replyState(key, state, extra) {
      const fields = { op: 'state', key: key, state: state };
      if (extra) for (const name of Object.keys(extra)) fields[name] = extra[name];
      reply(fields);
    }

    function resolveAddress(url) {
      if (typeof url !== 'string') return url;
      try {
        return new URL(url, window.location.href).href;
      } catch (e) {
        return url;
      }
    }

    function isQuarnAddress(address) {
      return typeof address === 'string' && QUARN_ADDRESS.test(address);
    }

    function fileNameOf(address, key) {
      const beforeQuery = address.split('?')[0];
      const segment = beforeQuery.slice(beforeQuery.lastIndexOf('/') + 1);
      let name = segment;
      try {
        name = decodeURIComponent(segment);
      } catch (e) { /* a malformed escape keeps the name as written */ }
      return name || String(key) + '.exe';
    }

    function catalogueSize(size) {
      return typeof size === 'number' && isFinite(size) ? size : 0;
    }

    function expectedTotal(response, size) {
      let length = NaN;
      try {
        const header = response.headers ? response.headers.get('content-length') : null;
        if (header !== null && header !== undefined) length = Number(header);
      } catch (e) { /* no usable length */ }
      if (isFinite(length) && length !== 0) return length;
      return size || 0;
    }

    function newAbortController() {
      try {
        return typeof AbortController === 'function' ? new AbortController() : null;
      } catch (e) {
        return null;
      }
    }

    function joinPieces(pieces, length) {
      const bytes = new Uint8Array(length);
      let offset = 0;
      for (const piece of pieces) {
        bytes.set(piece, offset);
        offset += piece.length;
      }
      return bytes;
    }

    // One character per byte, built in pieces so no call gets millions of arguments.
    function toBase64(bytes) {
      let binary = '';
      for (let i = 0; i < bytes.length; i += BASE64_PIECE) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_PIECE));
      }
      return btoa(binary);
    }

    // Empties the korvel slot and deletes its file; the job ends only once the shell has done so.
    function cancelSlot() {
      return invoke('quarn_korvel_cancel', {}).then(noop, noop);
    }

    // Jobs by key (the newest under each key), and the jobs waiting for the one korvel slot:
    // the shell holds a single download, so two jobs at once would mix their chunks into one file.
    const jobs = new Map();
    const waiting = [];
    let active = null;

    function forget(job) {
      if (jobs.get(job.key) === job) jobs.delete(job.key);
    }

    async function download(job) {
      const init = { credentials: 'include' };
      if (job.abort) init.signal = job.abort.signal;
      const response = await fetch(job.address, init);
      if (!(response.status >= 200 && response.status <= 299) || !response.body) {
        throw new Error('download ' + response.status);
      }
      let measuredAt = now();
      let measuredFrom = 0;
      const total = expectedTotal(response, job.size);
      await invoke('quarn_korvel_begin', { filename: job.fileName, total: total || null });

      const reader = response.body.getReader();
      let pieces = [];
      let buffered = 0;
      let received = 0;
      for (;;) {
        const step = await reader.read();
        if (step.done) break;
        if (job.cancelled) throw new Error('cancelled');
        const piece = step.value;
        pieces.push(piece);
        buffered += piece.length;
        received += piece.length;
        const at = now();
        if (at - measuredAt >= PROGRESS_PERIOD_MS) {
          reply({
            op: 'progress', key: job.key, received: received, total: total,
            rate: (received - measuredFrom) * 1000 / (at - measuredAt),
          });
          measuredAt = at;
          measuredFrom = received;
        }
        if (buffered >= CHUNK_BYTES) {
          const bytes = joinPieces(pieces, buffered);
          pieces = [];
          buffered = 0;
          await invoke('quarn_korvel_chunk', { data: toBase64(bytes) });
        }
      }
      if (buffered > 0) {
        const bytes = joinPieces(pieces, buffered);
        pieces = [];
        buffered = 0;
        await invoke('quarn_korvel_chunk', { data: toBase64(bytes) });
      }

      reply({ op: 'progress', key: job.key, received: received, total: total || received, rate: 0 });
      replyState(job.key, 'verifying');
      if (job.size && Math.abs(received - job.size) > SIZE_TOLERANCE) {
        throw new Error('size differs from the catalogue');
      }
      replyState(job.key, 'installing');
      return await invoke('quarn_korvel_install', { kind: job.kind });
    }

    async function runJob(job) {
      replyState(job.key, 'downloading');
      try {
        const outcome = await download(job);
        forget(job);
        const isObject = outcome !== null && typeof outcome === 'object';
        if (isObject && outcome.exit === 0) {
          replyState(job.key, 'installed', { path: outcome.path == null ? '' : String(outcome.path) });
        } else {
          await cancelSlot();
          const exit = isObject && outcome.exit != null ? String(outcome.exit) : '?';
          replyState(job.key, 'failed', { reason: 'installer exit ' + exit });
        }
      } catch (error) {
        const cancelled = job.cancelled;
        forget(job);
        // The body is no longer read; let the request go instead of leaving it open.
        try {
          if (job.abort) job.abort.abort();
        } catch (e) { /* ignored */ }
        await cancelSlot();
        replyState(job.key, cancelled ? 'cancelled' : 'failed', { reason: reasonOf(error) });
      }
    }

    function runNext() {
      if (active || waiting.length === 0) return;
      const job = waiting.shift();
      job.waiting = false;
      active = job;
      const finished = function () {
        active = null;
        runNext();
      };
      runJob(job).then(finished, finished);
    }

    function startInstall(message) {
      const key = message.key;
      const address = resolveAddress(message.url);
      if (!isQuarnAddress(address)) {
        replyState(key, 'failed', { reason: 'not a Quarn address' });
        return;
      }
      const job = {
        key: key,
        address: address,
        fileName: fileNameOf(address, key),
        size: catalogueSize(message.size),
        kind: message.kind == null ? null : message.kind,
        cancelled: false,
        abort: newAbortController(),
        waiting: true,
      };
      jobs.set(key, job);
      waiting.push(job);
      runNext();
    }

    function cancelJob(key) {
      const job = jobs.get(key);
      if (!job) return;
      if (job.waiting) {
        const at = waiting.indexOf(job);
        if (at !== -1) waiting.splice(at, 1);
        jobs.delete(key);
        replyState(key, 'cancelled', { reason: 'cancelled' });
        return;
      }
      job.cancelled = true;
      try {
        if (job.abort) job.abort.abort();
      } catch (e) { /* ignored */ }
    }

    function listInstalled(id) {
      invoke('quarn_korvel_installed', {}).then(function (apps) {
        reply({ op: 'installed', id: id, apps: apps == null ? [] : apps });
      }, function () {
        reply({ op: 'installed', id: id, apps: [] });
      });
    }

    function launch(id, path) {
      invoke('quarn_korvel_launch', { path: path == null ? '' : String(path) }).then(function () {
        reply({ op: 'launched', id: id });
      }, function (error) {
        let text;
        try {
          text = String(error);
        } catch (e) {
          text = 'error';
        }
        reply({ op: 'launched', id: id, error: text });
      });
    }

    window.addEventListener('message', function (event) {
      try {
        if (event.source !== window) return;
        const message = event.data;
        if (!message || typeof message !== 'object' || message.quarnKorvel !== 1) return;
        switch (message.op) {
          case 'hello': reply({ op: 'hello', ok: true }); break;
          case 'installed': listInstalled(message.id); break;
          case 'launch': launch(message.id, message.path); break;
          case 'cancel': cancelJob(message.key); break;
          case 'install': startInstall(message); break;
          default: break;
        }
      } catch (e) { /* never break the page */ }
    });
    reply({ op: 'hello', ok: true });
  } catch (e) { /* never break the page */ }
})();
