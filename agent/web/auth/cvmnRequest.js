/* The agent's request helper: addresses below this node, the session id of
 * a signed-in owner, and the agent's actions (listing, login, upload,
 * delete, upload progress). Every request goes to the page's own origin. */
(function () {
  'use strict';

  var SESSION_KEY = 'cvmnSessid';

  // The node is the first segment of the page's own address.
  function nodeName() {
    if (typeof g_node === 'string' && g_node !== '') return g_node;
    var first = location.pathname.split('/')[1] || '';
    first = first.split(';')[0];
    try { return decodeURIComponent(first); } catch (e) { return first; }
  }

  // A node-relative path ("/MyStorage/a b/") as an address path, every
  // segment encoded on its own.
  function encodePath(path) {
    return path.split('/').map(function (part) { return encodeURIComponent(part); }).join('/');
  }

  // The session id, read again only when the page's address changed.
  var known = { path: null, id: '' };
  function sessionId() {
    if (known.path === location.pathname) return known.id;
    var m = /;sessid=([^/?#;]*)/.exec(location.pathname);
    var id = '';
    if (m) id = decodeURIComponent(m[1]);
    else try { id = sessionStorage.getItem(SESSION_KEY) || ''; } catch (e) { id = ''; }
    known = { path: location.pathname, id: id };
    return id;
  }

  function setSessionId(id) {
    known = { path: null, id: '' };
    try {
      if (id) sessionStorage.setItem(SESSION_KEY, id); else sessionStorage.removeItem(SESSION_KEY);
    } catch (e) { /* private mode: the id stays in the addresses only */ }
  }

  // The address of a node-relative path, with the session id and a query.
  function url(path, query) {
    var id = sessionId();
    var text = '/' + encodeURIComponent(nodeName()) + encodePath(path);
    if (id) text += ';sessid=' + encodeURIComponent(id);
    if (query) {
      var parts = [];
      Object.keys(query).forEach(function (k) {
        parts.push(encodeURIComponent(k) + '=' + encodeURIComponent(query[k]));
      });
      text += '?' + parts.join('&');
    }
    return text;
  }

  // An address whose path the agent gave already encoded (search hits).
  function encodedUrl(encodedPath) {
    var id = sessionId();
    return '/' + encodeURIComponent(nodeName()) + encodedPath + (id ? ';sessid=' + encodeURIComponent(id) : '');
  }

  // The address of an action run through /node/do.
  function actionUrl(action, params) {
    var query = { action: action };
    Object.keys(params || {}).forEach(function (k) { query[k] = params[k]; });
    return url('/do', query);
  }

  // Texts written in the %uXXXX form of the agent's documents. A text made
  // of such units only (every unit is written so, "%" too) is what the
  // browser's own unescape reads, many times faster than a replace.
  var ALL_PERCENT_U = /^(?:%u[0-9a-fA-F]{4})*$/;
  function decodePercentU(text) {
    text = String(text || '');
    if (ALL_PERCENT_U.test(text)) return unescape(text);
    return text.replace(/%u([0-9a-fA-F]{4})/g, function (m, hex) {
      return String.fromCharCode(parseInt(hex, 16));
    });
  }

  // An action document. "displayname" carries a name with only its quotes
  // escaped, so a name with a backslash or a control character may not
  // parse: then it is dropped and the name taken from the %u form (which
  // the page always uses) instead.
  function parseDocument(text) {
    var doc;
    try {
      doc = JSON.parse(text);
    } catch (e) {
      doc = JSON.parse(text.replace(/"displayname":"[^\n]*?","prop":\{\n/g, '"prop":{\n'));
    }
    return doc && doc.response ? doc.response : null;
  }

  function resultStatus(response) {
    return response && response.mestat ? String(response.mestat.status) : '';
  }

  // The credentials a request of this page answers a challenge with, so
  // that the browser never asks the user itself: the share's (from its
  // cookie) for a visitor, a stand-in for an owner's session (the session
  // id decides; an ended one is refused with no prompt).
  function pageCredentials() {
    var cookie = /(?:^|;\s*)SESSID=([^;]+)/.exec(document.cookie);
    if (cookie && !sessionId()) {
      try {
        var text = decodeURIComponent(escape(atob(cookie[1])));
        var colon = text.indexOf(':');
        if (colon > 0) return { user: text.slice(0, colon), password: text.slice(colon + 1) };
      } catch (e) { /* not a credentials cookie */ }
    }
    if (sessionId()) return { user: 'session', password: sessionId() };
    return null;
  }

  // One request; `done` gets (http status, response text). Credentials given
  // here answer a challenge without the browser asking the user.
  function send(method, address, options, done) {
    var xhr = new XMLHttpRequest();
    options = options || {};
    if (options.user === undefined) {
      var own = pageCredentials();
      if (own) { options.user = own.user; options.password = own.password; }
    }
    if (options.user !== undefined) xhr.open(method, address, true, options.user, options.password);
    else xhr.open(method, address, true);
    // The mark of this page's own script: the agent lets changes (sign-in,
    // upload, delete, sign-out) through only from requests that carry it.
    xhr.setRequestHeader('X-Requested-With', 'XMLHttpRequest');
    if (options.contentType) xhr.setRequestHeader('Content-Type', options.contentType);
    if (options.onUploadProgress && xhr.upload) xhr.upload.onprogress = options.onUploadProgress;
    xhr.onload = function () { done(xhr.status, xhr.responseText); };
    xhr.onerror = function () { done(0, ''); };
    xhr.send(options.body === undefined ? null : options.body);
    return xhr;
  }

  // The items of a listing answer: `done` gets (error or null, items).
  function listItems(status, text, done) {
    if (status !== 200) return done({ http: status }, []);
    var response;
    try { response = parseDocument(text); } catch (e) { return done({ http: -1 }, []); }
    if (resultStatus(response) !== '200') return done({ http: 200, result: resultStatus(response) }, []);
    var items = (response.items || []).map(function (item) {
      var name = decodePercentU(item.name);
      var prop = item.prop || {};
      return {
        name: name,
        shown: /\.lnk$/.test(name) ? name.slice(0, -4) : name,
        folder: prop.contenttype === 'httpd/unix-directory',
        type: prop.contenttype || '',
        datetime: prop.datetime || '',
        size: prop.size || '',
        bytes: prop.bytes === undefined ? '' : prop.bytes
      };
    });
    done(null, items);
  }

  function fetchList(path, done) {
    send('GET', actionUrl('qn.file.getList', { path: '/' + nodeName() + path }), {}, function (status, text) {
      listItems(status, text, done);
    });
  }

  // The listing of the page's own folder, asked for by the folder page as
  // soon as it began to load (window.cvmnEarly): its first getList of that
  // folder takes that answer.
  var early = window.cvmnEarly || null;

  function getList(path, done) {
    if (early && early.path === path) {
      var taken = early;
      early = null;
      var answered = function (status, text) { listItems(status, text, done); };
      if (taken.answer) return answered(taken.answer[0], taken.answer[1]);
      return taken.waiting.push(answered);
    }
    fetchList(path, done);
  }

  // The owner's sign-in: `done` gets the session id, or '' when refused.
  function signIn(account, password, done) {
    // "guest" names the agent's session of a visitor without rights.
    if (account === 'guest') return done('');
    // Posted as a form: the password never stands in an address.
    var form = [['action', 'qn.auth.getSessionId'], ['id', account], ['password', password]].map(function (p) {
      return encodeURIComponent(p[0]) + '=' + encodeURIComponent(p[1]);
    }).join('&');
    send('POST', url('/do'), { body: form, contentType: 'application/x-www-form-urlencoded' }, function (status, text) {
      var response = null;
      try { response = status === 200 ? parseDocument(text) : null; } catch (e) { response = null; }
      if (resultStatus(response) === '200' && response.info && response.info.sessid) return done(response.info.sessid);
      done('');
    });
  }

  // The Basic text of a user and password, as the "SESSID" cookie carries it.
  function basicText(user, password) {
    var bytes = unescape(encodeURIComponent(user + ':' + password));
    return btoa(bytes);
  }

  function setCredentialCookie(text) {
    var path = '/' + encodeURIComponent(nodeName()) + '/';
    if (text) document.cookie = 'SESSID=' + text + '; path=' + path + '; SameSite=Strict';
    else document.cookie = 'SESSID=; path=' + path + '; max-age=0; SameSite=Strict';
  }

  // Entering with a share ID: the credentials travel in the "SESSID" cookie
  // and are tried on the node's start folder first; `done` gets true when
  // the agent let them in.
  function enterWithShareId(id, password, done) {
    setCredentialCookie(basicText(id, password));
    send('GET', actionUrl('qn.file.getList', { path: '/' + nodeName() + '/' }), { user: id, password: password },
      function (status, text) {
        var ok = false;
        try { ok = status === 200 && resultStatus(parseDocument(text)) === '200'; } catch (e) { ok = false; }
        if (!ok) setCredentialCookie('');
        done(ok);
      });
  }

  // A visitor who entered with a share ID (its cookie, no owner session).
  function isGuest() {
    return !sessionId() && /(^|;\s*)SESSID=[^;]/.test(document.cookie);
  }

  // Ends an owner's session on the agent (its id opens nothing afterwards)
  // and forgets what this browser kept; `done` runs once that is over,
  // whatever the agent answered.
  function signOut(done) {
    var finish = function () {
      setSessionId('');
      setCredentialCookie('');
      if (done) done();
    };
    if (!sessionId()) return finish();
    send('GET', actionUrl('qn.auth.logout'), {}, finish);
  }

  // Uploads files into a folder as one form; `progress` gets percentages.
  function upload(folderPath, files, progress, done) {
    var form = new FormData();
    for (var i = 0; i < files.length; i++) form.append('file' + i, files[i], files[i].name);
    var finished = false;
    var shown = 0;
    var timer = null;
    function report(value) {
      if (value > shown) { shown = value; progress(shown); }
    }
    // The agent's own figure: what it has written of the first file's form.
    function poll() {
      if (finished || !files.length) return;
      send('GET', url(folderPath + files[0].name + '.progb'), {}, function (status, text) {
        var value = parseInt(text, 10);
        if (!finished && status === 200 && value >= 0 && value < 100) report(value);
        if (!finished) timer = setTimeout(poll, 250);
      });
    }
    send('POST', url(folderPath), {
      body: form
    }, function (status) {
      finished = true;
      if (timer) clearTimeout(timer);
      if (status === 200) report(100);
      done(status === 200 ? null : { http: status });
    });
    timer = setTimeout(poll, 100);
  }

  // The form delete of files in a folder.
  function deleteFiles(folderPath, names, done) {
    var body = names.map(function (n) { return 'eid=' + encodeURIComponent(n); }).join('&');
    send('POST', url(folderPath), { body: body, contentType: 'application/x-www-form-urlencoded' }, function (status) {
      done(status === 200 ? null : { http: status });
    });
  }

  // A desktop search query: `options.page` (from 1) and `options.mail` for
  // e-mail hits; `done` gets (error or null, hits, the page's info).
  function search(query, options, done) {
    if (typeof options === 'function') { done = options; options = {}; }
    var params = { q: query };
    if (options.page) params.page = options.page;
    if (options.mail) params.type = 'email';
    send('GET', actionUrl('qn.search.query', params), {}, function (status, text) {
      var response = null;
      try { response = status === 200 ? parseDocument(text) : null; } catch (e) { response = null; }
      if (resultStatus(response) !== '200') return done({ http: status, result: resultStatus(response) }, [], null);
      var info = response.info || {};
      done(null, (response.items || []).map(function (item) {
        return { name: item.name || '', path: item.path || '', href: item.href || '', datetime: item.timestamp || '',
          snippet: decodePercentU(item.snippet), msgid: item.msgid, sessid: item.sessid || '', subject: item.sub || '',
          from: item.from || '', received: item.received || '', folder: item.folder_name || '' };
      }), { page: Number(info.page) || 1, pages: Number(info.pages) || 1, all: Number(info.allitems) || 0 });
    });
  }

  // One e-mail hit whole, from the session that holds the search's hits:
  // `done` gets (error or null, the message).
  function getMail(hit, done) {
    var address = '/' + encodeURIComponent(nodeName()) + '/do;sessid=' + encodeURIComponent(hit.sessid) +
      '?action=qn.mail.get&msgid=' + encodeURIComponent(hit.msgid);
    send('GET', address, {}, function (status, text) {
      var response = null;
      try { response = status === 200 ? parseDocument(text) : null; } catch (e) { response = null; }
      var item = response && response.item;
      if (!item) return done({ http: status }, null);
      done(null, { subject: item.sub || '', to: item.to || '', from: item.from || '', replyTo: item.replyto || '',
        received: item.received || '', folder: item.folder_name || '', content: decodePercentU(item.content),
        attachments: (item.attachments || []).map(function (a) { return decodePercentU(a.name); }) });
    });
  }

  window.cvmn = {
    nodeName: nodeName, encodePath: encodePath, url: url, encodedUrl: encodedUrl, actionUrl: actionUrl, sessionId: sessionId,
    setSessionId: setSessionId, decodePercentU: decodePercentU, parseDocument: parseDocument, getList: getList,
    signIn: signIn, enterWithShareId: enterWithShareId, isGuest: isGuest, signOut: signOut, upload: upload,
    deleteFiles: deleteFiles, search: search, getMail: getMail
  };
})();
