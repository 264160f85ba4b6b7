// The inspector's workbench. Every action goes through call(), which reaches the bridge object:
// through the window's script message handler in the desktop program, otherwise as
// POST /api/<name> with the arguments as a JSON array. Every call names the session whose
// drawing the page shows, so an edit made here never lands in a drawing another page opened
// since. Texts that come from drawings, workbooks, paths or the update manifest are put in
// with textContent only.
//
// Called by the native side: openDropped(path), setMaximized(on), updateState(u) and
// closeRequested() (the window is about to close: commit what is typed, then close).
'use strict';

var TOLERANCE_CHOICES = {
  standards: ['GB/T 1804', 'ISO 2768', 'ISO 2768-1'],
  grades: ['f', 'm', 'c', 'v']
};
var EDIT_FIELDS = [['raw', 'text'], ['usl', 'usl'], ['lsl', 'lsl'], ['nominal', 'nominal'], ['gauge', 'gauge'],
  ['remark', 'remark']];
var HEADER_KEYS = ['公司名称', '零件名称', '图号', '材料', '图纸单位', '客户', '供应商', '批次/工单号', '检验日期', '检验员'];

var app = {
  desktop: false, state: null, zoom: 1, page: 0, grown: false, tool: null, lit: null, selected: null,
  session: null,    // the session the shown state belongs to
  images: {},       // page pictures of that session, by page index
  form: null,       // the report form the user picked, kept across renders
  choosing: false,  // the start page is shown over an open drawing
  busy: null, polls: 0,  // the busy overlay shown, with its label
  exporting: false,
  inflight: [],     // calls not answered yet
  unloading: false,
  pending: {},      // typed cells and header fields the program has not taken yet, by key
  waiting: null     // the wait for another page's opening to end, while edits wait for it
};

// The refusal of an edit while another page opens a drawing: the edit waits for the opening.
var OPENING_REFUSAL = '图纸正在打开，请等打开完再做';

function $(id) { return document.getElementById(id); }
function el(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
var SVG = 'http://www.w3.org/2000/svg';
function sv(tag, attrs) {
  var e = document.createElementNS(SVG, tag);
  for (var k in attrs) e.setAttribute(k, attrs[k]);
  return e;
}

// ---- the bridge ---------------------------------------------------------------------------

function transport(name, args) {
  // In the desktop window the message handler answers with the answer's JSON text.
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge;
  if (h) {
    return h.postMessage(JSON.stringify({ method: name, args: args, session: app.session })).then(function (text) {
      try { return JSON.parse(text); } catch (e) { return { ok: false, error: '程序出错' }; }
    }, function (e) { return { ok: false, error: '连不上程序：' + e }; });
  }
  var headers = { 'Content-Type': 'application/json' };
  if (app.session) headers['X-Session'] = app.session;
  // a call made while the page goes away still reaches the program
  return fetch('/api/' + name, { method: 'POST', headers: headers, body: JSON.stringify(args),
    keepalive: app.unloading }).then(function (r) {
    if (!r.ok) return { ok: false, error: '程序出错：HTTP ' + r.status };
    return r.json();
  }, function (e) { return { ok: false, error: '连不上程序：' + e }; });
}

// Calls a bridge method; after a refusal the error is shown and the state fetched again, so
// the pages never go on with a drawing the bridge no longer has open.
// An error on screen goes when the next action the user took succeeds; the calls the pages
// make by themselves (pictures, progress, the state) leave it.
var BACKGROUND_CALLS = ['state', 'progress', 'page_image', 'hello', 'grow'];

function call(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  var p = transport(name, args).then(function (a) {
    if (a && a.ok === false) {
      toast(a.error);
      if (name !== 'state' && name !== 'progress') {
        transport('state', []).then(function (s) { if (s && s.ok) render(s.state); });
      }
    } else if (a && a.ok && BACKGROUND_CALLS.indexOf(name) < 0) {
      clearError();
    }
    return a;
  });
  if (name === 'progress') return p;
  app.inflight.push(p);
  var gone = function () { app.inflight = app.inflight.filter(function (q) { return q !== p; }); };
  p.then(gone, gone);
  return p;
}

// Resolves once every call made so far has been answered.
function settled() {
  if (!app.inflight.length) return Promise.resolve();
  return Promise.all(app.inflight).then(settled, settled);
}

// Commits a table cell or header field that is typed but not yet committed, and resolves
// when the program has answered every call.
function commitTyped() {
  var a = document.activeElement;
  if (a && (a.isContentEditable || (a.tagName === 'INPUT' && a.closest('#header')))) a.blur();
  return settled();
}

window.closeRequested = function () {
  return commitTyped().then(function () { return call('win', 'close'); });
};

function toast(text, info) {
  var t = $('toast');
  t.textContent = text;
  t.className = info ? 'info' : '';
  t.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(function () { t.hidden = true; }, 6000);
}

function clearError() {
  var t = $('toast');
  if (t.hidden || t.className === 'info') return;
  clearTimeout(toast.timer);
  t.hidden = true;
}

// A question with buttons; resolves with the chosen button's value.
function ask(parts, buttons) {
  return new Promise(function (resolve) {
    var body = $('dialog-body'), bar = $('dialog-buttons');
    body.textContent = '';
    parts.forEach(function (p) { body.appendChild(typeof p === 'string' ? el('p', '', p) : p); });
    bar.textContent = '';
    buttons.forEach(function (b) {
      var btn = el('button', b.primary ? 'primary' : '', b.label);
      btn.onclick = function () { $('dialog').hidden = true; resolve(b.value); };
      bar.appendChild(btn);
    });
    $('dialog').hidden = false;
  });
}

// ---- opening ------------------------------------------------------------------------------

function showProgress(text, at) {
  $('progress-text').textContent = text;
  $('progress-pct').textContent = at === null ? '' : Math.round(at * 100) + '%';
  $('progress-bar').style.width = Math.round((at || 0) * 100) + '%';
}

function pollProgress(busy) {
  call('progress').then(function (p) {
    if (app.busy !== busy || !p || !p.ok) return;
    app.polls++;
    // an opening (this page's or another page's) reports its steps and its fraction
    if (p.busy) showProgress(p.text || busy.label, p.at);
  });
}

// Shows the busy overlay with `label` until `promise` settles (after `delay` ms, so that a
// quick answer shows nothing); meanwhile the progress of an opening, which the program
// reports without waiting for the call, is shown in it.
function busyWhile(promise, label, delay) {
  var busy = { label: label, timer: null };
  var show = function () {
    if (busy.ended) return;
    app.busy = busy;
    showProgress(label, null);
    $('progress').hidden = false;
    pollProgress(busy);
    busy.timer = setInterval(function () { pollProgress(busy); }, 250);
  };
  var wait = delay ? setTimeout(show, delay) : (show(), null);
  var end = function () {
    busy.ended = true;
    clearTimeout(wait);
    clearInterval(busy.timer);
    if (app.busy === busy) { app.busy = null; $('progress').hidden = true; }
  };
  return promise.then(function (a) { end(); return a; }, function (e) { end(); throw e; });
}

function opening(promise) {
  return busyWhile(promise, '正在打开…').then(function (a) {
    if (a && a.ok && a.state) {
      app.choosing = false;
      app.page = 0;
      render(a.state);
      if (!app.grown) { app.grown = true; call('grow'); }
    }
    return a;
  });
}

// A path as typed or pasted: blanks and the quotes a file manager's "copy as path" puts
// around it are not part of it.
function typedPath(text) {
  return text.replace(/^[\s"'“”‘’「」]+|[\s"'“”‘’「」]+$/g, '');
}

function openPath(path) { return opening(call('open', path)); }
window.openDropped = function (path) { return openPath(path); };

function choose() {
  return call('choose').then(function (a) {
    if (!a || !a.ok) return a;
    if (a.samples) {
      var ul = $('samples');
      ul.textContent = '';
      a.samples.forEach(function (name) {
        var li = el('li', '', name);
        li.onclick = function () { openPath(name); };
        ul.appendChild(li);
      });
      if (!a.samples.length) ul.appendChild(el('li', '', '没有样本图纸，请在下面输入路径'));
      $('start').hidden = false;
      $('work').hidden = true;
    } else if (a.state) {
      app.choosing = false;
      render(a.state);
      if (!app.grown) { app.grown = true; call('grow'); }
    }
    return a;
  });
}

// ---- drawing ------------------------------------------------------------------------------

function pageSizes(s) { return s.pages && s.pages.length ? s.pages : [s.page]; }

function loadImage(i) {
  if (app.images[i]) return;
  var images = app.images;
  images[i] = 'loading';
  call('page_image', i).then(function (a) {
    if (images !== app.images) return;  // a picture of a drawing no longer shown
    if (!a || !a.ok) { images[i] = null; return; }
    images[i] = a.src;
    var img = document.querySelector('.page[data-page="' + i + '"] img');
    if (img) img.src = a.src;
  });
}

function balloonPoints(b, outline) {
  return outline.map(function (v) {
    return (b.center[0] + v[0] * b.radius).toFixed(2) + ',' + (b.center[1] + v[1] * b.radius).toFixed(2);
  }).join(' ');
}

function renderPages(s) {
  var host = $('pages');
  host.textContent = '';
  pageSizes(s).forEach(function (size, i) {
    var div = el('div', 'page');
    div.dataset.page = i;
    div.style.width = size.w + 'px';
    div.style.height = size.h + 'px';
    var img = el('img');
    img.alt = '';
    if (app.images[i] && app.images[i] !== 'loading') img.src = app.images[i];
    div.appendChild(img);
    var svg = sv('svg', { viewBox: '0 0 ' + size.w + ' ' + size.h });
    s.zones.filter(function (z) { return z.page === i; }).forEach(function (z) {
      var r = z.rect;
      svg.appendChild(sv('rect', { 'class': 'zone', x: r[0], y: r[1], width: r[2] - r[0], height: r[3] - r[1] }));
    });
    s.rows.forEach(function (row) {
      if (row.page !== i || !row.poly) return;
      var m = sv('polygon', { 'class': 'mark', points: row.poly.map(function (p) { return p.join(','); }).join(' ') });
      m.dataset.cid = row.id;
      svg.appendChild(m);
    });
    s.balloons.forEach(function (b) {
      if (b.page !== i || !b.center) return;
      var g = sv('g', { 'class': 'balloon' + (b.is_key ? ' key' : '') + (b.low ? ' low' : '') });
      g.dataset.index = b.index;
      g.dataset.cid = b.cid;
      if (b.leader_to) g.appendChild(sv('line', { x1: b.center[0], y1: b.center[1], x2: b.leader_to[0], y2: b.leader_to[1] }));
      g.appendChild(sv('polygon', { points: balloonPoints(b, s.balloon_outline) }));
      var t = sv('text', { x: b.center[0], y: b.center[1] });
      t.style.fontSize = (b.radius * 1.1).toFixed(2) + 'px';
      t.textContent = String(b.number);
      g.appendChild(t);
      svg.appendChild(g);
    });
    div.appendChild(svg);
    host.appendChild(div);
    loadImage(i);
  });
  applyZoom();
}

function applyZoom() {
  $('pages').style.transform = 'scale(' + app.zoom + ')';
  $('zoom-text').textContent = Math.round(app.zoom * 100) + '%';
}

function light(cid) {
  app.lit = cid;
  document.querySelectorAll('.lit').forEach(function (e) { e.classList.remove('lit'); });
  if (cid === null) return;
  document.querySelectorAll('[data-cid="' + cid + '"]').forEach(function (e) { e.classList.add('lit'); });
}

// Page point under a mouse event.
function pagePoint(ev, pageDiv) {
  var r = pageDiv.getBoundingClientRect();
  var w = parseFloat(pageDiv.style.width), h = parseFloat(pageDiv.style.height);
  return [(ev.clientX - r.left) / r.width * w, (ev.clientY - r.top) / r.height * h];
}

function setupViewer() {
  var viewer = $('viewer');
  var drag = null;
  viewer.addEventListener('mousedown', function (ev) {
    if (ev.button !== 0) return;
    $('menu').hidden = true;
    var pageDiv = ev.target.closest && ev.target.closest('.page');
    var g = ev.target.closest && ev.target.closest('.balloon');
    if (app.tool && pageDiv) {
      var p0 = pagePoint(ev, pageDiv);
      var rect = sv('rect', { 'class': 'drag-rect', x: p0[0], y: p0[1], width: 0, height: 0 });
      pageDiv.querySelector('svg').appendChild(rect);
      drag = { kind: 'rect', page: +pageDiv.dataset.page, div: pageDiv, p0: p0, rect: rect };
    } else if (g && pageDiv) {
      drag = { kind: 'balloon', g: g, div: pageDiv, index: +g.dataset.index, moved: false };
    } else {
      drag = { kind: 'pan', x: ev.clientX, y: ev.clientY, sl: viewer.scrollLeft, st: viewer.scrollTop };
    }
    ev.preventDefault();
  });
  window.addEventListener('mousemove', function (ev) {
    if (!drag) return;
    if (drag.kind === 'pan') {
      viewer.scrollLeft = drag.sl - (ev.clientX - drag.x);
      viewer.scrollTop = drag.st - (ev.clientY - drag.y);
    } else if (drag.kind === 'rect') {
      var p = pagePoint(ev, drag.div);
      drag.p1 = p;
      drag.rect.setAttribute('x', Math.min(p[0], drag.p0[0]));
      drag.rect.setAttribute('y', Math.min(p[1], drag.p0[1]));
      drag.rect.setAttribute('width', Math.abs(p[0] - drag.p0[0]));
      drag.rect.setAttribute('height', Math.abs(p[1] - drag.p0[1]));
    } else if (drag.kind === 'balloon') {
      var q = pagePoint(ev, drag.div);
      var b = app.state.balloons[drag.index];
      drag.moved = true;
      drag.to = q;
      drag.g.setAttribute('transform', 'translate(' + (q[0] - b.center[0]) + ',' + (q[1] - b.center[1]) + ')');
    }
  });
  window.addEventListener('mouseup', function () {
    var d = drag;
    drag = null;
    if (!d) return;
    if (d.kind === 'rect') {
      var tool = app.tool;
      setTool(null);
      if (!d.p1) { d.rect.remove(); return; }
      rectDone(tool, [d.p0[0], d.p0[1], d.p1[0], d.p1[1]], d.page);
    } else if (d.kind === 'balloon' && d.moved) {
      call('move_balloon', d.index, d.to[0], d.to[1]).then(function (a) { if (a.ok) render(a.state); });
    }
  });
  viewer.addEventListener('contextmenu', function (ev) {
    var pageDiv = ev.target.closest && ev.target.closest('.page');
    if (!pageDiv) return;
    ev.preventDefault();
    app.page = +pageDiv.dataset.page;
    var m = $('menu');
    m.style.left = ev.clientX + 'px';
    m.style.top = ev.clientY + 'px';
    m.hidden = false;
  });
  $('menu').addEventListener('click', function (ev) {
    var t = ev.target.dataset.tool;
    $('menu').hidden = true;
    if (t) setTool(t);
  });
  viewer.addEventListener('wheel', function (ev) {
    if (!ev.ctrlKey) return;
    ev.preventDefault();
    zoomBy(ev.deltaY < 0 ? 1.2 : 1 / 1.2);
  }, { passive: false });
  viewer.addEventListener('mouseover', function (ev) {
    var g = ev.target.closest && ev.target.closest('[data-cid]');
    if (g) light(+g.dataset.cid);
  });
}

// The first page's width fills the viewer.
function fitZoom(s) {
  var w = $('viewer').clientWidth || 800;
  if (s.page && s.page.w > 0) app.zoom = Math.min(8, Math.max(0.1, (w - 24) / s.page.w));
}

function zoomBy(f) { app.zoom = Math.min(8, Math.max(0.1, app.zoom * f)); applyZoom(); }

function setTool(t) {
  app.tool = t;
  $('viewer').classList.toggle('tool', !!t);
  if (t) toast({ region: '在图纸上拖出一个框：框里的尺寸补进检验表', zone: '拖出一个框：只在框里的尺寸放气泡',
    read: '拖出一个框：框里的字填进选中行的图纸标注' }[t], true);
}

function rectDone(tool, rect, page) {
  if (tool === 'region') {
    call('add_region', rect, page).then(function (a) {
      if (!a.ok) return;
      render(a.state);
      if (a.messages && a.messages.length) toast(a.messages.join('\n'), true);
    });
  } else if (tool === 'zone') {
    call('add_zone', rect, page).then(function (a) {
      if (!a.ok) return;
      render(a.state);
      if (a.inside === 0) toast('这个区域里没有尺寸，图纸上的气泡都藏起来了', false);
    });
  } else if (tool === 'read') {
    call('text_in_region', rect, page).then(function (a) {
      if (!a.ok) return;
      if (app.selected === undefined || app.selected === null) {
        toast('先在表里点选一行，再框选读字');
        renderPages(app.state);
        return;
      }
      call('update', app.selected, 'raw', a.text).then(function (u) { if (u.ok) render(u.state); });
    });
  }
}

// ---- table and side panel -----------------------------------------------------------------

function cellText(v) { return v === null || v === undefined ? '' : String(v); }

// Resolves true when a typed limit may go to the session: at once when the session finds
// nothing to ask about it (a value further from the nominal than the nominal itself, a band
// widened more than tenfold, another gauge), else after the user confirms it. Numbers go as
// typed text: the session reads them as it will read the edit.
function askLimit(row, field, text) {
  if (field !== 'usl' && field !== 'lsl') return Promise.resolve(true);
  return call('limit_questions', row.id, field, text).then(function (a) {
    if (!a || !a.ok) return false;
    if (!a.questions.length) return true;
    var which = field === 'usl' ? '上限' : '下限';
    return ask(a.questions.concat(['确实按这个' + which + '判定吗？']),
      [{ label: '改回原值', value: false, primary: true }, { label: '就用这个' + which, value: true }]);
  });
}

function renderTable(s) {
  var body = document.querySelector('#table tbody');
  body.textContent = '';
  s.rows.forEach(function (row) {
    var tr = el('tr');
    tr.dataset.cid = row.id;
    if (row.id === app.selected) tr.classList.add('sel');
    tr.appendChild(el('td', '', row.label));
    tr.appendChild(el('td', '', row.category_cn));
    EDIT_FIELDS.forEach(function (f) {
      var td = el('td', '', cellText(row[f[1]]));
      td.contentEditable = 'true';
      td.dataset.field = f[0];
      td.dataset.before = td.textContent;
      td.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter') { ev.preventDefault(); td.blur(); }
        if (ev.key === 'Escape') { td.textContent = td.dataset.before; td.blur(); }
      });
      td.addEventListener('blur', function () {
        var key = cellKey(row.id, f[0]), waiting = app.pending[key];
        // blanks typed around a text change nothing: the cell shows what was there (and an
        // edit waiting for an opening is given up)
        if (td.textContent.trim() === td.dataset.before.trim()) {
          delete app.pending[key];
          td.textContent = td.dataset.before;
          td.classList.remove('pending');
          return;
        }
        if (waiting && waiting.text === td.textContent) return;
        // numbers go as typed text: the session reads them and refuses what is no number; a
        // limit that looks like a slip is asked about first
        var typed = td.textContent;
        askLimit(row, f[0], typed).then(function (go) {
          if (!go) { td.textContent = td.dataset.before; return; }
          sendEdit({ key: key, cid: row.id, field: f[0], shown: f[1], rowText: row.text, text: typed,
            before: td.dataset.before }).then(function (a) {
            if (!a.ok && !app.pending[key]) td.textContent = td.dataset.before;
          });
        });
      });
      tr.appendChild(td);
    });
    [['is_key', row.is_key], ['confirmed', row.confirmed]].forEach(function (f) {
      var td = el('td');
      var cb = el('input');
      cb.type = 'checkbox';
      cb.checked = !!f[1];
      cb.dataset.field = f[0];
      cb.onchange = function () {
        call('update', row.id, f[0], cb.checked).then(function (a) { if (a.ok) render(a.state); });
      };
      td.appendChild(cb);
      tr.appendChild(td);
    });
    var tips = el('td');
    row.attention.forEach(function (t) { tips.appendChild(el('span', 'chip', t)); });
    if (row.maybe_same_as !== null && row.maybe_same_as !== undefined) {
      var dup = el('div', 'dup', '可能与 ' + row.maybe_same_label + ' 重复 ');
      var mb = el('button', '', '合并');
      mb.onclick = function () {
        call('merge', row.id, row.maybe_same_as).then(function (a) { if (a.ok) render(a.state); });
      };
      dup.appendChild(mb);
      tips.appendChild(dup);
    }
    tr.appendChild(tips);
    var del = el('td');
    var db = el('button', '', '删除');
    db.onclick = function () {
      ask(['删除第 ' + (row.label || row.id) + ' 项「' + row.text + '」吗？'],
        [{ label: '删除', value: true, primary: true }, { label: '取消', value: false }]).then(function (yes) {
        if (yes) call('delete', row.id).then(function (a) { if (a.ok) render(a.state); });
      });
    };
    del.appendChild(db);
    tr.appendChild(del);
    tr.addEventListener('mouseenter', function () { light(row.id); });
    tr.addEventListener('click', function () {
      app.selected = row.id;
      document.querySelectorAll('#table tr.sel').forEach(function (e) { e.classList.remove('sel'); });
      tr.classList.add('sel');
    });
    body.appendChild(tr);
  });
}

function renderSide(s) {
  var st = s.stats;
  $('stats').textContent = '共 ' + st.rows + ' 项，气泡 ' + st.balloons + ' 个，隐藏 ' + st.hidden + ' 项，未确认 ' +
    st.unconfirmed + ' 项，要看一下 ' + st.attention + ' 项，技术要求 ' + st.tech + ' 项';
  var w = $('warnings');
  w.textContent = '';
  s.warnings.forEach(function (t) { w.appendChild(el('li', '', t)); });
  $('saved').textContent = s.saved_at ? '已保存 ' + s.saved_at.replace('T', ' ') : '';

  var h = $('header');
  h.textContent = '';
  HEADER_KEYS.forEach(function (k) {
    var lab = el('label', '', k);
    var inp = el('input');
    inp.value = cellText(s.header[k]);
    inp.dataset.key = k;
    inp.onchange = function () {
      sendEdit({ key: headerKey(k), header: k, text: inp.value, before: cellText(s.header[k]) });
    };
    lab.appendChild(inp);
    h.appendChild(lab);
  });

  $('tol-line').textContent = s.tolerance.line;
  var set = s.tolerance.setting;
  var choice = $('tol-choice');
  choice.value = set === null ? 'auto' : set === 'none' ? 'none' : set.standard;
  if (set && typeof set === 'object') $('tol-grade').value = set.grade;
  $('tol-grade').disabled = choice.value === 'auto' || choice.value === 'none';

  var tech = $('tech');
  tech.textContent = '';
  s.tech.forEach(function (t) {
    var li = el('li', '', t.raw);
    li.appendChild(el('span', 'kind', t.kind + (t.labels.length ? '：' + t.labels.join('、') : '')));
    tech.appendChild(li);
  });

  var zl = $('zones');
  zl.textContent = '';
  s.zones.forEach(function (z) {
    var li = el('li', '', '第 ' + (z.page + 1) + ' 页 区域 ' + (z.index + 1) + ' ');
    var b = el('button', '', '删除');
    b.onclick = function () { call('delete_zone', z.index).then(function (a) { if (a.ok) render(a.state); }); };
    li.appendChild(b);
    zl.appendChild(li);
  });

  // the form the user picked stays picked while it is offered; otherwise the one the next
  // export would take
  var fs = $('form-select');
  var offered = s.forms.concat(s.templates);
  fs.textContent = '';
  offered.forEach(function (f) {
    var o = el('option', '', f);
    o.value = f;
    fs.appendChild(o);
  });
  fs.value = app.form !== null && offered.indexOf(app.form) >= 0 ? app.form : s.form;
}

function render(s) {
  app.state = s;
  if (!s) {
    app.session = null;
    app.images = {};
    $('work').hidden = true;
    $('start').hidden = false;
    return;
  }
  if (s.session !== app.session) {
    // another drawing (or the same one opened again): its own pictures, rows and zoom
    app.session = s.session;
    app.images = {};
    app.selected = null;
    fitZoom(s);
  }
  // the start page stays over the drawing while the user is choosing another one
  $('start').hidden = !app.choosing;
  $('work').hidden = app.choosing;
  document.title = s.file + ' - Velqor';
  var typing = typedField();
  renderPages(s);
  renderTable(s);
  renderSide(s);
  showPending(typing);
  if (app.lit !== null) light(app.lit);
}

// ---- edits that wait ----------------------------------------------------------------------

function cellKey(cid, field) { return 'cell ' + cid + ' ' + field; }
function headerKey(k) { return 'header ' + k; }

function fieldOf(key) {
  var m = /^cell (\S+) (\S+)$/.exec(key);
  if (m) return document.querySelector('#table tbody tr[data-cid="' + m[1] + '"] td[data-field="' + m[2] + '"]');
  return document.querySelector('#header input[data-key="' + key.slice('header '.length) + '"]');
}

function valueOf(e) { return e.tagName === 'INPUT' ? e.value : e.textContent; }

function setValue(e, v) {
  if (e.tagName === 'INPUT') e.value = v; else e.textContent = v;
}

// The table cell or header field being typed in, with what it holds.
function typedField() {
  var a = document.activeElement;
  if (!a) return null;
  if (a.isContentEditable && a.dataset.field) return { key: cellKey(a.closest('tr').dataset.cid, a.dataset.field), text: valueOf(a) };
  if (a.tagName === 'INPUT' && a.closest('#header')) return { key: headerKey(a.dataset.key), text: valueOf(a) };
  return null;
}

// After a render: what the program has not taken yet stays in its field, marked, and the field
// being typed in keeps what is typed there and the cursor.
function showPending(typing) {
  Object.keys(app.pending).forEach(function (key) {
    var e = app.pending[key], f = fieldOf(key);
    if (!f || e.session !== app.session) return;
    setValue(f, e.text);
    if (e.waiting) {
      f.classList.add('pending');
      f.title = '图纸打开完再保存';
    }
  });
  if (!typing) return;
  var f = fieldOf(typing.key);
  if (!f) return;
  if (valueOf(f) !== typing.text) setValue(f, typing.text);
  f.focus();
  if (f.isContentEditable) {
    var range = document.createRange();
    range.selectNodeContents(f);
    range.collapse(false);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }
}

// Sends a typed cell (`cid`, `field`) or header field (`header`); `before` is what the field
// showed. Refused while another page opens a drawing, the edit stays in its field and is sent
// again once the opening has ended, if the field still holds what it held before.
function sendEdit(e) {
  e.session = app.session;
  e.file = app.state ? app.state.file : null;
  e.waiting = false;
  app.pending[e.key] = e;
  var sent = e.header !== undefined ? call('set_header', e.header, e.text) : call('update', e.cid, e.field, e.text);
  return sent.then(function (a) {
    if (app.pending[e.key] !== e) return a;  // typed again since
    if (a && a.ok) {
      delete app.pending[e.key];
      render(a.state);
    } else if (a && a.error === OPENING_REFUSAL) {
      e.waiting = true;
      showPending(null);
      toast('图纸正在打开：刚填的内容留在格子里，打开完再保存', true);
      resendAfterOpening();
    } else {
      delete app.pending[e.key];
    }
    return a;
  });
}

function resendAfterOpening() {
  if (app.waiting) return app.waiting;
  app.waiting = new Promise(function (resolve) {
    var timer = setInterval(function () {
      call('progress').then(function (p) {
        if (p && p.ok && p.busy) return;
        clearInterval(timer);
        resolve();
      });
    }, 250);
  }).then(function () { return call('state'); }).then(function (a) {
    app.waiting = null;
    var st = a && a.ok ? a.state : null;
    var waiting = Object.keys(app.pending).map(function (k) { return app.pending[k]; })
      .filter(function (e) { return e.waiting; });
    var again = [], lost = [];
    waiting.forEach(function (e) {
      var now = null;
      if (st && st.file === e.file) {
        if (e.header !== undefined) now = cellText(st.header[e.header]);
        else {
          var row = st.rows.filter(function (r) { return r.id === e.cid && r.text === e.rowText; })[0];
          if (row) now = cellText(row[e.shown]);
        }
      }
      // the same drawing open, the field as it was when typed: the edit still means what it meant
      if (now === e.before) {
        e.session = st.session;
        e.waiting = false;
        again.push(e);
      } else {
        delete app.pending[e.key];
        lost.push(e);
      }
    });
    if (st) render(st);
    if (lost.length) {
      toast('图纸已经换了，刚才填的' + lost.map(function (e) { return '「' + e.text + '」'; }).join('、') + '没有保存');
    }
    again.forEach(function (e) { sendEdit(e); });
  });
  return app.waiting;
}

// ---- export -------------------------------------------------------------------------------

// One export at a time: the button is busy from the click until the files are written or the
// export ends otherwise; the form picked at the click is the one written, whatever the
// questions on the way change.
function exportAll() {
  if (app.exporting) return Promise.resolve(null);
  var btn = $('btn-export');
  app.exporting = true;
  btn.disabled = true;
  var end = function () { app.exporting = false; btn.disabled = false; };
  return exportRound(false, null, $('form-select').value || null).then(function (a) {
    end();
    if (a && a.ok && a.paths) {
      var parts = [el('p', '', '导出好了：')];
      a.paths.forEach(function (p) { parts.push(el('p', '', p)); });
      a.notes.forEach(function (n) { parts.push(el('p', 'note', n)); });
      ask(parts, [{ label: '打开所在文件夹', value: 'reveal' }, { label: '好', value: null, primary: true }])
        .then(function (v) { if (v === 'reveal') reveal(a.paths[0], a.folder); });
    }
    return a;
  }, function (e) { end(); throw e; });
}

// The window opens the file manager on the folder; a browser cannot, so the page shows the
// folder's path to copy.
function reveal(file, folder) {
  if (app.desktop) return call('reveal', file);
  var box = el('input');
  box.id = 'folder-path';
  box.readOnly = true;
  box.size = 60;
  box.value = folder;
  var shown = ask([el('p', '', '浏览器里打不开文件夹。文件在这个文件夹里，可以复制路径到文件管理器里打开：'), box],
    [{ label: '复制', value: 'copy' }, { label: '好', value: null, primary: true }]);
  box.select();
  return shown.then(function (v) {
    if (v !== 'copy') return;
    var copied = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(folder)
      : Promise.reject(new Error('no clipboard'));
    return copied.then(function () { toast('已复制：' + folder, true); },
      function () { toast('没能复制，请在框里选中路径后按 Ctrl+C', true); return reveal(file, folder); });
  });
}

function exportRound(overwrite, folder, form) {
  return call('export_all', !!overwrite, folder || null, form).then(function (a) {
    if (!a.ok) return a;
    if (a.tolerance_unconfirmed) {
      var t = a.tolerance_unconfirmed;
      return ask(['有 ' + t.count + ' 项没标公差，现在按 ' + t.label + ' 补上了上下限，图纸上没有写明。',
        '按此确认后导出，还是这些尺寸不补公差（只记录、不判定）？'],
        [{ label: '按此确认', value: 'yes', primary: true }, { label: '不补公差', value: 'none' },
          { label: '取消', value: null }]).then(function (v) {
        if (!v) return a;
        var setting = v === 'yes' ? { standard: t.standard, grade: t.grade } : 'none';
        return call('set_tolerance', setting).then(function (r) {
          if (!r.ok) return r;
          render(r.state);
          return exportRound(overwrite, folder, form);
        });
      });
    }
    if (a.cancelled) return a;
    if (a.exists) {
      return ask(['已有 ' + a.exists.join('、') + '，覆盖吗？'],
        [{ label: '覆盖', value: true, primary: true }, { label: '取消', value: false }]).then(function (yes) {
        return yes ? exportRound(true, a.folder, form) : a;
      });
    }
    return a;
  });
}

// ---- customer templates -------------------------------------------------------------------

var tpl = { view: null, mapping: null, field: null };

function colName(c) {
  var s = '';
  while (c > 0) { var m = (c - 1) % 26; s = String.fromCharCode(65 + m) + s; c = Math.floor((c - 1) / 26); }
  return s;
}

function renderStored() {
  var box = $('tpl-stored');
  box.textContent = '';
  var names = app.state ? app.state.templates : (tpl.stored || []);
  if (!names.length) box.appendChild(el('div', '', '还没有保存的客户模板'));
  names.forEach(function (n) {
    var d = el('div', '', n + ' ');
    var e = el('button', '', '编辑');
    e.onclick = function () { call('template_edit', n).then(function (v) { if (v.ok) showTemplate(v, v.mapping); }); };
    var x = el('button', '', '删除');
    x.onclick = function () {
      ask(['删除客户模板「' + n + '」吗？'], [{ label: '删除', value: true, primary: true }, { label: '取消', value: false }])
        .then(function (yes) {
          if (!yes) return;
          call('template_delete', n).then(function (a) {
            if (!a.ok) return;
            if (app.form === n) app.form = null;
            if (a.state) render(a.state);
            tpl.stored = (tpl.stored || []).filter(function (m) { return m !== n; });
            renderStored();
          });
        });
    };
    d.appendChild(e);
    d.appendChild(x);
    box.appendChild(d);
  });
}

function showTemplate(view, mapping) {
  tpl.view = view;
  tpl.mapping = JSON.parse(JSON.stringify(mapping || view.guess));
  tpl.mapping.header = tpl.mapping.header || {};
  tpl.mapping.detail = tpl.mapping.detail || {};
  tpl.field = null;
  $('tpl-editor').hidden = false;
  $('tpl-name').value = tpl.mapping.name || '';
  $('tpl-rows').value = tpl.mapping.rows_per_page === null || tpl.mapping.rows_per_page === undefined ? '' : tpl.mapping.rows_per_page;
  var sh = $('tpl-sheet');
  sh.textContent = '';
  view.sheets.forEach(function (n) { var o = el('option', '', n); o.value = n; sh.appendChild(o); });
  sh.value = view.sheet;
  var w = $('tpl-warnings');
  w.textContent = '';
  view.warnings.forEach(function (t) { w.appendChild(el('li', '', t)); });
  renderFields();
  renderGrid();
}

function renderFields() {
  var box = $('tpl-fields');
  box.textContent = '';
  var f = tpl.view.fields;
  box.appendChild(el('b', '', '表头'));
  f.header.forEach(function (k) { box.appendChild(fieldItem('header', k, k)); });
  box.appendChild(el('b', '', '明细'));
  f.detail.forEach(function (d) { box.appendChild(fieldItem('detail', d[0], d[1])); });
}

function fieldItem(kind, key, label) {
  var at = tpl.mapping[kind][key];
  var d = el('div', at ? 'done' : '', label);
  if (at) d.appendChild(el('small', '', kind === 'detail' ? at + ' 列' : at));
  if (tpl.field && tpl.field.kind === kind && tpl.field.key === key) d.classList.add('sel');
  d.dataset.kind = kind;
  d.dataset.key = key;
  d.onclick = function () {
    tpl.field = { kind: kind, key: key };
    renderFields();
  };
  return d;
}

function renderGrid() {
  var g = tpl.view.grid;
  var host = $('tpl-grid');
  host.textContent = '';
  var table = el('table');
  var spans = {};
  g.merges.forEach(function (m) { spans[m[0] + ':' + m[1]] = m; });
  var mapped = {};
  Object.keys(tpl.mapping.header).forEach(function (k) { mapped[tpl.mapping.header[k]] = true; });
  var detailCols = {};
  Object.keys(tpl.mapping.detail).forEach(function (k) { detailCols[tpl.mapping.detail[k]] = true; });
  var colgroup = el('colgroup');
  g.widths.forEach(function (w) { var c = el('col'); c.style.width = w + 'px'; colgroup.appendChild(c); });
  table.appendChild(colgroup);
  for (var r = 1; r <= g.rows; r++) {
    var tr = el('tr');
    tr.style.height = g.heights[r - 1] + 'px';
    for (var c = 1; c <= g.cols; c++) {
      var cell = g.cells[r - 1][c - 1];
      if (cell === null) continue;
      var td = el('td', '', cell.v);
      var m = spans[r + ':' + c];
      if (m) { td.rowSpan = m[2] - m[0] + 1; td.colSpan = m[3] - m[1] + 1; }
      if (cell.b) td.style.fontWeight = 'bold';
      if (cell.bg) td.style.background = cell.bg;
      if (cell.al) td.style.textAlign = cell.al;
      var coord = colName(c) + r;
      td.dataset.coord = coord;
      td.dataset.row = r;
      td.dataset.col = colName(c);
      if (mapped[coord] || (detailCols[colName(c)] && r === tpl.mapping.detail_row)) td.classList.add('mapped');
      if (r === tpl.mapping.detail_row) td.classList.add('detailrow');
      td.onclick = cellClicked;
      tr.appendChild(td);
    }
    table.appendChild(tr);
  }
  host.appendChild(table);
}

function cellClicked(ev) {
  var td = ev.currentTarget;
  if (!tpl.field) { toast('先在左边点一个字段，再点模板里的格子', true); return; }
  if (tpl.field.kind === 'header') {
    tpl.mapping.header[tpl.field.key] = td.dataset.coord;
  } else {
    tpl.mapping.detail[tpl.field.key] = td.dataset.col;
    tpl.mapping.detail_row = +td.dataset.row;
  }
  renderFields();
  renderGrid();
}

// Reading a workbook (an old .xls one is converted first) takes a while: the page is busy.
function readTemplate(promise) {
  return busyWhile(promise, '正在读取 Excel 模板…', 300).then(function (v) { if (v.ok && v.grid) showTemplate(v); return v; });
}

function openTemplate(path, sheet) { return readTemplate(call('template_open', path, sheet || null)); }

function saveTemplate(replace) {
  var m = tpl.mapping;
  m.name = $('tpl-name').value;
  m.sheet = $('tpl-sheet').value;
  var rows = $('tpl-rows').value.trim();
  m.rows_per_page = rows === '' ? null : rows;
  return call('template_save', tpl.view.path, m, !!replace).then(function (a) {
    if (!a.ok) return a;
    if (a.exists) {
      return ask(['已有客户模板「' + a.exists + '」，替换吗？替换后原来的映射就没有了。'],
        [{ label: '替换', value: true, primary: true }, { label: '取消', value: false }]).then(function (yes) {
        return yes ? saveTemplate(true) : a;
      });
    }
    toast('已保存客户模板「' + a.name + '」', true);
    tpl.stored = (tpl.stored || []).filter(function (n) { return n !== a.name; }).concat([a.name]);
    app.form = a.name;
    if (a.state) render(a.state);
    renderStored();
    return a;
  });
}

// ---- update overlay -----------------------------------------------------------------------

window.updateState = function (u) {
  var box = $('update');
  $('update-title').textContent = '新版本 ' + (u.version || '');
  $('update-notes').textContent = u.notes || '';
  var bar = $('update-bar').parentNode;
  $('btn-update-close').hidden = true;
  if (u.status === 'downloading' || u.status === 'unpacking') {
    bar.hidden = false;
    $('update-bar').style.width = Math.round((u.progress || 0) * 100) + '%';
    $('update-text').textContent = (u.status === 'downloading' ? '正在下载 ' : '正在解压 ') +
      Math.round((u.progress || 0) * 100) + '%';
    box.hidden = false;
  } else if (u.status === 'failed') {
    bar.hidden = true;
    $('update-text').textContent = '更新没成功：' + (u.error || '');
    $('btn-update-close').hidden = false;
    box.hidden = false;
  } else if (u.status === 'staged') {
    box.hidden = true;
  } else if (u.status === 'installing') {
    bar.hidden = true;
    $('update-text').textContent = '正在安装新版本，程序马上重新打开…';
    box.hidden = false;
  }
};

// ---- window chrome ------------------------------------------------------------------------

window.setMaximized = function (on) {
  $('btn-max').textContent = on ? '❐' : '☐';
  $('btn-max').title = on ? '还原' : '最大化';
};

function setupChrome() {
  document.body.classList.add('desktop');
  $('chrome').hidden = false;
  var bar = $('titlebar');
  bar.addEventListener('mousedown', function (ev) {
    if (ev.button === 0 && !ev.target.closest('button') && ev.detail === 1) call('win', 'move');
  });
  bar.addEventListener('dblclick', function (ev) { if (!ev.target.closest('button')) call('win', 'max'); });
  bar.addEventListener('contextmenu', function (ev) { ev.preventDefault(); call('win', 'sysmenu'); });
  $('btn-min').onclick = function () { call('win', 'min'); };
  $('btn-max').onclick = function () { call('win', 'max'); };
  $('btn-close').onclick = function () { window.closeRequested(); };
  document.querySelectorAll('.edge').forEach(function (e) {
    e.addEventListener('mousedown', function (ev) { if (ev.button === 0) call('win', e.dataset.edge); });
  });
  window.addEventListener('keydown', function (ev) {
    if (ev.altKey && ev.code === 'Space') { ev.preventDefault(); call('win', 'sysmenu-key'); }
  });
}

// ---- start --------------------------------------------------------------------------------

// A browser cannot show the program's file dialog: the path box below the samples takes the
// drawing's path instead.
function offerPathBox() {
  var box = $('open-path');
  box.classList.add('offered');
  box.focus();
  toast('浏览器里打不开选文件的对话框：请在下面的框里输入图纸的完整路径，再点「打开」；或点一个样本图纸', true);
}

function setupControls() {
  $('btn-choose').onclick = function () { app.desktop ? opening(call('choose')) : offerPathBox(); };
  $('btn-open-path').onclick = function () { var p = typedPath($('open-path').value); if (p) openPath(p); };
  $('open-path').addEventListener('keydown', function (ev) { if (ev.key === 'Enter') $('btn-open-path').click(); });
  $('btn-open-other').onclick = function () {
    if (app.desktop) { opening(call('choose')); return; }
    app.choosing = true;
    $('work').hidden = true;
    $('start').hidden = false;
    choose();
  };
  $('btn-confirm-all').onclick = function () { call('confirm_all', true).then(function (a) { if (a.ok) render(a.state); }); };
  $('btn-renumber').onclick = function () { call('renumber').then(function (a) { if (a.ok) render(a.state); }); };
  $('btn-reextract').onclick = function () {
    ask(['重新识别会按图纸重新找一遍尺寸，手工改过的内容都会丢掉。要重新识别吗？'],
      [{ label: '重新识别', value: true, primary: true }, { label: '取消', value: false }]).then(function (yes) {
      if (yes) opening(call('reextract'));
    });
  };
  $('btn-zoom-in').onclick = function () { zoomBy(1.25); };
  $('btn-zoom-out').onclick = function () { zoomBy(0.8); };
  $('btn-export').onclick = function () { exportAll(); };
  $('form-select').onchange = function () { app.form = $('form-select').value; };
  $('btn-clear-zones').onclick = function () {
    call('clear_zones', app.page).then(function (a) { if (a.ok) render(a.state); });
  };
  var choice = $('tol-choice');
  [['auto', '自动'], ['none', '不补']].concat(TOLERANCE_CHOICES.standards.map(function (s) { return [s, s]; }))
    .forEach(function (c) { var o = el('option', '', c[1]); o.value = c[0]; choice.appendChild(o); });
  TOLERANCE_CHOICES.grades.forEach(function (g) { var o = el('option', '', g); o.value = g; $('tol-grade').appendChild(o); });
  choice.onchange = function () { $('tol-grade').disabled = choice.value === 'auto' || choice.value === 'none'; };
  $('btn-tol').onclick = function () {
    var v = choice.value;
    var setting = v === 'auto' ? null : v === 'none' ? 'none' : { standard: v, grade: $('tol-grade').value };
    call('set_tolerance', setting).then(function (a) { if (a.ok) render(a.state); });
  };
  $('btn-templates').onclick = function () { renderStored(); $('templates').hidden = false; };
  $('btn-tpl-close').onclick = function () { $('templates').hidden = true; };
  $('btn-tpl-pick').onclick = function () {
    readTemplate(call('template_pick')).then(function (a) {
      if (a.ok && a.need_path) { $('tpl-pathline').hidden = false; $('tpl-path').focus(); }
    });
  };
  $('btn-tpl-open').onclick = function () { var p = typedPath($('tpl-path').value); if (p) openTemplate(p); };
  $('tpl-sheet').onchange = function () { openTemplate(tpl.view.path, $('tpl-sheet').value); };
  $('btn-tpl-save').onclick = function () { saveTemplate(false); };
  $('btn-update-close').onclick = function () { $('update').hidden = true; };
  setupViewer();
}

// While another page opens a drawing, the program answers at once with what was open before:
// the page waits for that opening, showing its progress, and answers the state it left (none
// when no opening ran).
function afterOpening() {
  return call('progress').then(function (p) {
    if (!p || !p.ok || !p.busy) return null;
    var ended = new Promise(function (resolve) {
      var timer = setInterval(function () {
        call('progress').then(function (q) {
          if (!q || !q.ok || !q.busy) { clearInterval(timer); resolve(); }
        });
      }, 250);
    });
    return busyWhile(ended, '请稍候…').then(function () { return call('state'); });
  });
}

function start() {
  setupControls();
  // what is typed goes to the program before the page goes away
  window.addEventListener('pagehide', function () { app.unloading = true; commitTyped(); });
  busyWhile(call('hello'), '请稍候…', 300).then(function (h) {
    if (!h.ok) return;
    app.desktop = !!h.desktop;
    if (app.desktop) setupChrome();
    return afterOpening().then(function (s) {
      var state = s && s.ok ? s.state : h.state;
      if (state) {
        app.grown = true;
        render(state);
      }
      else if (!app.desktop) choose();
    });
  });
}

document.addEventListener('DOMContentLoaded', start);
