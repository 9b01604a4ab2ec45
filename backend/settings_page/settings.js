// The settings page: loads the configuration from /api/config, edits it and
// saves it back. Every text that comes from the server is set as textContent.
'use strict';

(() => {
  const CONFIG_API = '/api/config';
  const ACTIVITY_API = '/api/ai/activity';
  const TEST_AI_API = '/api/config/test-ai';
  const TEST_NAVIDROME_API = '/api/config/test-navidrome';

  // How long the page waits before it gives up on a request.
  const LOAD_TIMEOUT_MS = 15000;
  const SAVE_TIMEOUT_MS = 15000;
  const CHECK_TIMEOUT_MS = 20000;

  const NETWORK_FAILED = '连不上服务，请检查网络后重试。';
  // A check that cannot reach this service says so, lest it read as the
  // music server or the provider being down.
  const CHECK_NETWORK_FAILED = '连不上 Melvo 后台，可能已停止或正在重启。';
  const LOAD_FAILED = '读取配置失败。';
  const LOAD_FAILED_HTTP = (n) => `读取配置失败：HTTP ${n}。`;
  const LOAD_TIMED_OUT = '读取配置超时：服务 15 秒没有回应，请稍后重试。';
  const SAVE_FAILED = '保存失败。';
  const SAVE_FAILED_HTTP = (n) => `保存失败：HTTP ${n}。`;
  const SAVE_TIMED_OUT = '保存超时：服务 15 秒没有回应，不确定是否已经保存。填写的内容都还在，可以再保存一次。';
  const SAVE_LABEL = '保存';
  const SAVING_LABEL = '保存中…';

  const STATUS_PREFIX = 'AI 电台当前状态：';
  const STATUS_ON = '已启用';
  const STATUS_OFF = '未启用';
  const STATUS_PENDING = '（保存后生效）';
  const READ_ONLY_WARNING =
    '当前拿不到应用文稿目录的写权限，保存会失败。请在微服里确认已授予 Melvo 的「私有文稿」权限。';

  const MISSING_PREFIX = 'AI 电台开着，还缺：';
  const MISSING_SEPARATOR = '、';
  const MISSING_SUFFIX = '。其他设置已照常保存，补上之前 AI 不会真的启用。';
  const MISSING_API_URL = 'API 地址';
  const MISSING_API_KEY = 'API Key';
  const MISSING_MODEL = '模型 ID';

  const SAVED_SERVER_CHANGED =
    '已保存。Navidrome 地址变了，回到播放器后整页刷新（PWA 请退出重开）' + '就会切到新服务器，当前播放队列会被清空。';
  const SAVED_AI_ON = '已保存。AI 电台已启用，回到播放器下次开电台时生效。';
  const SAVED = '已保存。回到播放器刷新页面即生效。';

  const NAV_HINT_NO_ADDRESS = '地址留空：打开 Melvo 时需要自己填地址、用户名和密码。';
  const NAV_HINT_COMPLETE = '三项齐全：打开 Melvo 会自动登录，不再显示登录页。';
  const NAV_HINT_ADDRESS_ONLY = '只填了地址：登录页会锁定这个地址，只问你用户名和密码。';
  const NAV_HINT_TAIL = '地址要填浏览器能直接访问的，密码填了会下发到浏览器。';

  const EXAMPLE = '例如 ';
  // The whole example is too long for the field on a phone; the placeholder
  // gives its end and the hint below the field the whole of it.
  const OPENAI_PLACEHOLDER = 'https://…/v1/chat/completions';
  const ANTHROPIC_PLACEHOLDER = 'https://…/v1/messages';
  const API_URL_HINT = (example) => `填完整的接口地址，例如 ${example}`;
  const OPENAI_ENDPOINT = 'https://api.openai.com/v1/chat/completions';
  const ANTHROPIC_ENDPOINT = 'https://api.anthropic.com/v1/messages';
  const OPENAI_MODEL = 'gpt-4o-mini';
  const ANTHROPIC_MODEL = 'claude-sonnet-4-5';
  const KEY_STORED_PLACEHOLDER = '已配置，留空表示不修改';
  const KEY_EXAMPLE_PLACEHOLDER = EXAMPLE + 'sk-xxxxxxxxxxxxxxxx';
  const KEY_KEPT = '已保存过一个 API Key。这里留空会继续用它，填了新的就替换它。';
  const KEY_MOVED = 'API 地址换到了另一台服务器：已保存的 Key 不会发过去，请重新填写 API Key。';
  // The start of the service's refusal to save a key left behind.
  const KEY_NEEDS_RETYPING = 'API 地址换了，请重新填写 API Key';
  const KEY_RETYPE = '请重新填写 API Key：API 地址换到了另一台服务器，已保存的 Key 只会发往原来的服务器。';
  const KEY_WILL_CLEAR = '保存后会删除已保存的 API Key。';
  const KEY_WILL_CLEAR_AI_ON = '保存后会删除已保存的 API Key。AI 电台开着，填上新的 Key 之前 AI 不会真的启用。';
  const KEY_KEPT_AI_OFF = '已保存过一个 API Key，AI 关着时用不到它。';
  const CLEAR_KEY = '清除已保存的 Key';
  const KEEP_KEY = '撤销清除';

  // A save over a file that cannot be used, and over one changed since the load.
  const REPLACE_CONFIRM = (name) =>
    `原配置文件现在无法使用（原因见上方）。保存会先把它另存为「${name}.broken-…」（同一个文件夹里，文件名带日期时间），` +
    '再按这个表单写入新的配置。';
  const STALE_DEFAULT = '配置文件在你打开这个页面之后被改过，这次没有保存。';
  const STALE_CHOICES =
    '「重新读取」会显示文件现在的内容，这个页面上还没保存的修改会丢掉；「覆盖」会用这个页面的内容替换文件里的改动。';

  // A place the service cannot write to: the form as a file to put there by hand.
  const COPIED = '已复制。把它保存为上面这个文件即可。API Key 只有你在这里填的；已保存的 Key 页面拿不到，需要的话自己补上。';
  const COPY_REFUSED = '浏览器不让这个页面写剪贴板，请在下面的框里全选后自己复制。API Key 只有你在这里填的。';

  const SHOW = '显示';
  const HIDE = '隐藏';

  // Address checks in the page; the service checks again on save.
  const ADDRESS_CONTROL = '地址里有看不见的控制字符，请删掉后重新输入。';
  const ADDRESS_WIDE = (c) =>
    c === '\u3000' ? '地址中间有全角空格，请删掉。' : `地址里有全角字符「${c}」，请切换到英文输入法后重新输入。`;
  const ADDRESS_NO_SCHEME = '地址缺少开头的 http:// 或 https://。';
  const ADDRESS_BAD_SLASHES = '地址开头要写成 http:// 或 https://（冒号后面两个斜杠）。';
  const ADDRESS_SCHEME = (s) => `只支持 http:// 或 https:// 开头的地址，不支持「${s}://」。`;
  const ADDRESS_USER_INFO = '地址里不要带账号密码（@ 和它前面的部分）。';
  const ADDRESS_NO_HOST = '地址里缺少服务器的 IP 地址或域名。';
  const ADDRESS_HOST_SPACE = '服务器名里有空格，请删掉。';
  const ADDRESS_HOST_NON_ASCII = '服务器名里有中文等非英文字符，服务不认这种写法。请改用服务器的 IP 地址';
  const ADDRESS_HOST_CHAR = (c) => `服务器名里不能有「${c}」。`;
  const ADDRESS_IPV6 = 'IPv6 地址的写法不对，应写成 [2001:db8::1] 这样。';
  const ADDRESS_PORT_SPACE = '端口里有空格，端口只能是数字。';
  const ADDRESS_PORT_DIGITS = '端口只能是数字。';
  const ADDRESS_PORT_RANGE = '端口不能大于 65535。';

  const CHECKING = '正在测试…';
  const CHECKING_FOR = (n) => `正在测试…已等待 ${n} 秒`;
  const CHECK_AI_TIMED_OUT = (n) => `测试超时：${n} 秒内没有结果，已停止等待。`;
  // The page waits a little longer than the service's own limit for the AI
  // check: the owner's limit when typed, else the service's default (30 s).
  const AI_CHECK_MARGIN_S = 10;
  const AI_CHECK_DEFAULT_S = 30 + AI_CHECK_MARGIN_S;
  const CHECK_FAILED = '测试失败。';
  const CHECK_FAILED_HTTP = (n) => `测试失败：HTTP ${n}。`;
  const CHECK_TIMED_OUT = '测试超时：20 秒内没有结果，已停止等待。';
  const CHECK_BAD_REPLY = '测试失败：服务的回复看不懂。';
  const CHECK_OK = '连接正常。';
  const CHECK_NOT_OK = '连接失败。';
  const CHECK_NEEDS_ADDRESS = '先填好服务器地址再测试。';
  const CHECK_NEEDS_API_URL = '先填好 API 地址再测试。';
  const CHECK_NEEDS_KEY = '先填好 API Key 再测试。';
  const CHECK_KEY_CLEARED = '已保存的 Key 标记为删除了，请填写新的 API Key 再测试。';
  const MODELS_OFFERED = (n) => `测试取回了 ${n} 个模型，可以在下面的列表里选，也可以自己填。`;
  const MODELS_NONE_MATCH = (typed, n) => `列表里没有含「${typed}」的模型，下面是测试取回的全部 ${n} 个。`;
  const MODEL_NEAR = (typed, near) => `列表里没有「${typed}」，最接近的是「${near}」。`;
  const MAX_MODELS = 1000;
  const FORM_NAMES = { openai: 'OpenAI 兼容格式', anthropic: 'Anthropic 官方格式' };
  const FORMAT_MISMATCH = (tail, pathForm, chosen) =>
    `地址的路径（…${tail}）是${FORM_NAMES[pathForm]}的，和选的「${FORM_NAMES[chosen]}」不一致。`;
  const SERVER_IS_WEB_PAGE = '这像是 Navidrome 网页的地址，服务器地址是：';
  const SERVER_SUGGESTED = '服务器地址：';

  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const loading = $('loading');
  const loadProblem = $('loadProblem');
  const loadError = $('loadError');
  const retry = $('retry');
  const navGroup = $('navGroup');
  const aiGroup = $('aiGroup');
  const serverUrl = $('serverUrl');
  const username = $('username');
  const password = $('password');
  const navHint = $('navHint');
  const aiSwitch = $('aiEnabled');
  const aiFields = $('aiFields');
  const aiOffHint = $('aiOffHint');
  const provider = $('provider');
  const apiUrl = $('apiUrl');
  const apiKey = $('apiKey');
  const apiKeyRequired = $('apiKeyRequired');
  const keyStored = $('keyStored');
  const keyStoredText = $('keyStoredText');
  const clearKey = $('clearKey');
  const model = $('model');
  const modelList = $('modelList');
  const modelHint = $('modelHint');
  const aiTimeout = $('aiTimeout');
  const testNavidrome = $('testNavidrome');
  const navidromeResult = $('navidromeResult');
  const testAi = $('testAi');
  const aiResult = $('aiResult');
  const suggestion = $('suggestion');
  const suggestionWarning = $('suggestionWarning');
  const suggestedUrl = $('suggestedUrl');
  const useSuggestion = $('useSuggestion');
  const warning = $('warning');
  const fileProblem = $('fileProblem');
  const dirtyNotice = $('dirty');
  const error = $('error');
  const success = $('success');
  const saveButton = $('save');
  const configPath = $('configPath');
  const configPathValue = $('configPathValue');
  const status = $('status');
  const aiIncomplete = $('aiIncomplete');
  const keyStoredOff = $('keyStoredOff');
  const keyStoredOffText = $('keyStoredOffText');
  const clearKeyOff = $('clearKeyOff');
  const replaceConfirm = $('replaceConfirm');
  const replaceConfirmText = $('replaceConfirmText');
  const replaceYes = $('replaceYes');
  const replaceNo = $('replaceNo');
  const conflict = $('conflict');
  const conflictText = $('conflictText');
  const conflictReload = $('conflictReload');
  const conflictOverwrite = $('conflictOverwrite');
  const readOnlyHelp = $('readOnlyHelp');
  const expectedFileValue = $('expectedFileValue');
  const copyJson = $('copyJson');
  const copyResult = $('copyResult');
  const copyFallback = $('copyFallback');
  const apiUrlHint = $('apiUrlHint');
  const apiUrlFormat = $('apiUrlFormat');
  const apiUrlFormatText = $('apiUrlFormatText');
  const apiUrlFormatUrl = $('apiUrlFormatUrl');
  const apiUrlFormatFix = $('apiUrlFormatFix');
  const modelNear = $('modelNear');
  const modelNearText = $('modelNearText');
  const useModelNear = $('useModelNear');
  const serverSuggestion = $('serverSuggestion');
  const serverSuggestionText = $('serverSuggestionText');
  const suggestedServerUrl = $('suggestedServerUrl');
  const useServerSuggestion = $('useServerSuggestion');

  // What may describe each field, errors before hints; only the ones shown
  // are named in aria-describedby, and any error shown marks the field invalid.
  const fieldTexts = new Map([
    [serverUrl, { errors: ['serverUrlError'], hints: ['navHint'] }],
    [apiUrl, { errors: ['apiUrlError', 'apiUrlFormatText', 'apiUrlCheck'], hints: ['apiUrlHint'] }],
    [apiKey, { errors: ['apiKeyCheck'], hints: ['keyStoredText'] }],
    [model, { errors: ['modelCheck'], hints: ['modelNearText', 'modelHint'] }],
    [provider, { errors: ['providerCheck'], hints: ['providerHint'] }],
  ]);
  // Where a connection check's problem with a field is shown.
  const checkLines = { apiUrl: $('apiUrlCheck'), apiKey: $('apiKeyCheck'), model: $('modelCheck'), provider: $('providerCheck') };
  const checkInputs = { apiUrl, apiKey, model, provider };

  // The two address fields: where their message goes and what else describes them.
  const addressFields = [
    { input: serverUrl, row: $('serverUrlProblem'), message: $('serverUrlError'), fix: $('serverUrlFix') },
    { input: apiUrl, row: $('apiUrlProblem'), message: $('apiUrlError'), fix: $('apiUrlFix') },
  ];
  const textFields = [serverUrl, username, password, apiUrl, apiKey, model, aiTimeout];

  // Whether the last load reported a stored API key, and the address it
  // reported; a save compares against the latter to tell a server change.
  let apiKeySet = false;
  let loadedServerUrl = '';
  // The AI address in effect when the page loaded: the stored key belongs to its server.
  let loadedApiUrl = '';
  // The provider's models from the last check.
  let offeredModels = [];
  // A load has succeeded: until then nothing can be edited or saved.
  let loaded = false;
  let canWrite = true;
  let saving = false;
  // The owner asked to remove the stored key with the next save.
  let clearKeyMarked = false;
  // The form as last loaded or saved; anything else is an unsaved change.
  let savedState = null;
  // What the last load reported: whether AI is really on, the version of the
  // file (its ETag, sent back with If-Match so that a save never overwrites
  // a hand edit unseen), and whether the file found cannot be used (a save
  // then keeps it aside, which the owner confirms first).
  let loadedAiUsable = false;
  let loadedVersion = '';
  let fileUnusable = false;
  let configFileName = 'config.json';

  // The same white space the service trims, so that the page and the service
  // agree on what counts as empty.
  const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
  const EDGE_SPACE = new RegExp('^' + SPACE + '+|' + SPACE + '+$', 'g');
  const trim = (s) => s.replace(EDGE_SPACE, '');
  const text = (v) => (typeof v === 'string' ? v : '');
  const withoutTrailingSlashes = (s) => s.replace(/\/+$/, '');
  // A message as a sentence: the service's own end with "。"; this covers
  // one that does not.
  const sentence = (s) => (s === '' || /[。！？.!?]$/.test(s) ? s : s + '。');

  // A failed request: `kind` is "timeout", "network" or "message" (a text
  // meant for the owner).
  class Failure extends Error {
    constructor(kind, message = '') {
      super(message);
      this.kind = kind;
    }
  }

  function failureText(e, fallback, timedOut) {
    if (!(e instanceof Failure)) return fallback;
    if (e.kind === 'timeout') return timedOut;
    if (e.kind === 'network') return NETWORK_FAILED;
    return e.message || fallback;
  }

  // fetch with a time limit that covers the reply's body too. Resolves with
  // the response and its JSON (null when the body is not JSON).
  async function request(url, options, limitMs) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), limitMs);
    try {
      let res;
      try {
        res = await fetch(url, { ...options, signal: controller.signal });
      } catch {
        throw new Failure(controller.signal.aborted ? 'timeout' : 'network');
      }
      let data = null;
      try {
        data = await res.json();
      } catch {
        if (controller.signal.aborted) throw new Failure('timeout');
      }
      return { res, data };
    } finally {
      clearTimeout(timer);
    }
  }

  const errorOf = (data) => (data && typeof data.error === 'string' ? data.error : '');

  function showLine(el, message) {
    el.textContent = message;
  }

  function switchOn() {
    return aiSwitch.getAttribute('aria-checked') === 'true';
  }

  function setSwitch(on) {
    aiSwitch.setAttribute('aria-checked', on ? 'true' : 'false');
    aiFields.hidden = !on;
    aiOffHint.hidden = on;
    updateKeyTexts();
  }

  function updateProviderTexts() {
    const anthropic = provider.value === 'anthropic';
    apiUrl.placeholder = EXAMPLE + (anthropic ? ANTHROPIC_PLACEHOLDER : OPENAI_PLACEHOLDER);
    apiUrlHint.textContent = API_URL_HINT(anthropic ? ANTHROPIC_ENDPOINT : OPENAI_ENDPOINT);
    model.placeholder = EXAMPLE + (anthropic ? ANTHROPIC_MODEL : OPENAI_MODEL);
  }

  // Shown unless hidden itself or in a hidden row of its own (a hidden
  // section still describes its fields).
  const isShown = (el) =>
    el !== null && el.textContent !== '' && !el.hidden &&
    !(el.parentElement.classList.contains('inline-actions') && el.parentElement.hidden);

  // Names the field's texts that are shown in aria-describedby and marks it
  // invalid while one of its errors is shown.
  function refreshField(input) {
    const texts = fieldTexts.get(input);
    const errors = texts.errors.filter((id) => isShown($(id)));
    const ids = [...errors, ...texts.hints.filter((id) => isShown($(id)))];
    if (ids.length > 0) input.setAttribute('aria-describedby', ids.join(' '));
    else input.removeAttribute('aria-describedby');
    if (errors.length > 0) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }

  // Whether a secret stored for the address `storedFor` may go to `target`:
  // the same rule as the service's, by scheme, host and port.
  function sameServer(storedFor, target) {
    const a = trim(storedFor);
    const b = trim(target);
    if (a === '' || b === '') return a === b;
    const origin = (u) => {
      try {
        const url = new URL(u);
        return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
      } catch {
        return null;
      }
    };
    const oa = origin(a);
    return oa !== null && oa === origin(b);
  }

  // The stored key stays behind when the address moves to another server.
  // While the field is blank the owner is still choosing, so nothing is said.
  function keyLeftBehind() {
    return apiKeySet && !clearKeyMarked && trim(apiUrl.value) !== '' && !sameServer(loadedApiUrl, apiUrl.value);
  }

  // The stored key can be removed with the switch on or off; both controls
  // mark the same removal.
  function updateKeyTexts() {
    const moved = keyLeftBehind();
    const kept = apiKeySet && !clearKeyMarked && !moved;
    keyStored.hidden = !apiKeySet;
    keyStoredText.textContent = clearKeyMarked ? KEY_WILL_CLEAR_AI_ON : moved ? KEY_MOVED : KEY_KEPT;
    clearKey.textContent = clearKeyMarked ? KEEP_KEY : CLEAR_KEY;
    keyStoredOff.hidden = !apiKeySet || switchOn();
    keyStoredOffText.textContent = clearKeyMarked ? KEY_WILL_CLEAR : KEY_KEPT_AI_OFF;
    clearKeyOff.textContent = clearKeyMarked ? KEEP_KEY : CLEAR_KEY;
    apiKeyRequired.hidden = kept;
    apiKey.placeholder = kept ? KEY_STORED_PLACEHOLDER : KEY_EXAMPLE_PLACEHOLDER;
    refreshField(apiKey);
  }

  // The stored key is missing when the field is empty and none is kept.
  function keyMissing() {
    return apiKey.value === '' && (!apiKeySet || clearKeyMarked || keyLeftBehind());
  }

  // Shows a check's problem beside its field ('' clears it).
  function showFieldCheck(name, message) {
    const line = checkLines[name];
    line.textContent = message;
    line.hidden = message === '';
    refreshField(checkInputs[name]);
  }

  function clearFieldChecks() {
    for (const name of Object.keys(checkLines)) showFieldCheck(name, '');
  }

  // ---- Pure helpers for the AI fields ----

  const ADDRESS_PARTS = /^(https?:\/\/[^/?#]+)([^?#]*)(.*)$/i;

  // The address in the chosen form when its path ends in the other form's
  // endpoint, else null: ".../chat/completions" becomes ".../v1/messages" for
  // Anthropic and ".../messages" becomes ".../v1/chat/completions" for the
  // OpenAI-compatible form (a version segment already there is kept).
  function endpointForForm(raw, form) {
    const parts = ADDRESS_PARTS.exec(trim(raw));
    if (!parts) return null;
    const anthropic = form === 'anthropic';
    const other = anthropic ? '/chat/completions' : '/messages';
    const path = withoutTrailingSlashes(parts[2]);
    if (!path.endsWith(other)) return null;
    let base = path.slice(0, -other.length);
    if (!/\/v\d+[a-z]*\d*$|\/openai$/.test(base)) base += '/v1';
    return parts[1] + base + (anthropic ? '/messages' : '/chat/completions') + parts[3];
  }

  // The server's address when `raw` is its web page's ("…/app/",
  // "…/app/#/album/…"), else null.
  function serverOfWebPage(raw) {
    const parts = ADDRESS_PARTS.exec(trim(raw));
    if (!parts) return null;
    const at = parts[2].search(/\/app(\/|$)/);
    return at < 0 ? null : parts[1] + parts[2].slice(0, at);
  }

  // Edits between two texts (insertions, deletions, substitutions).
  function editDistance(a, b) {
    let row = Array.from({ length: b.length + 1 }, (_, i) => i);
    for (let i = 1; i <= a.length; i++) {
      const next = [i];
      for (let j = 1; j <= b.length; j++) {
        next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      }
      row = next;
    }
    return row[b.length];
  }

  // The listed model closest to the typed one, when it is not listed itself
  // and some listed one is near enough to be a slip of the keys.
  function closestModel(typed, ids) {
    const t = trim(typed);
    if (t === '' || ids.includes(t)) return null;
    const lower = t.toLowerCase();
    let best = null;
    let bestDistance = Infinity;
    for (const id of ids) {
      const d = editDistance(lower, id.toLowerCase());
      if (d < bestDistance) {
        best = id;
        bestDistance = d;
      }
    }
    return bestDistance <= Math.max(2, Math.floor(t.length / 4)) ? best : null;
  }

  function updateNavHint() {
    const hasAddress = trim(serverUrl.value) !== '';
    const hasUser = trim(username.value) !== '';
    const hasPassword = password.value !== '';
    let hint = NAV_HINT_ADDRESS_ONLY;
    if (!hasAddress) hint = NAV_HINT_NO_ADDRESS;
    else if (hasUser && hasPassword) hint = NAV_HINT_COMPLETE;
    navHint.textContent = hint + NAV_HINT_TAIL;
  }

  function formState() {
    return JSON.stringify([
      serverUrl.value,
      username.value,
      password.value,
      switchOn(),
      provider.value,
      apiUrl.value,
      apiKey.value,
      model.value,
      aiTimeout.value,
      clearKeyMarked,
    ]);
  }

  function isDirty() {
    return savedState !== null && formState() !== savedState;
  }

  // Nothing to save while the form is as loaded, unless the file found
  // cannot be used: saving it as shown then repairs it.
  function updateSaveButton() {
    saveButton.disabled = !loaded || saving || !canWrite || !(isDirty() || fileUnusable);
    if (loaded && !canWrite) saveButton.setAttribute('aria-describedby', 'warning');
    else saveButton.removeAttribute('aria-describedby');
  }

  // The buttons around Save (confirmations, copying) act on the form, so
  // they are locked with it.
  function updateSaveActions() {
    updateSaveButton();
    for (const button of [replaceYes, replaceNo, conflictReload, conflictOverwrite, copyJson]) {
      button.disabled = !loaded || saving;
    }
  }

  // Editable only after a successful load; read-only while a save runs.
  function setLoaded(ok) {
    loaded = ok;
    navGroup.disabled = !ok;
    aiGroup.disabled = !ok;
    updateSaveActions();
  }

  function setSaving(on) {
    saving = on;
    saveButton.textContent = on ? SAVING_LABEL : SAVE_LABEL;
    saveButton.setAttribute('aria-busy', on ? 'true' : 'false');
    for (const field of textFields) field.readOnly = on;
    provider.disabled = on;
    aiSwitch.setAttribute('aria-disabled', on ? 'true' : 'false');
    for (const button of [clearKey, clearKeyOff, useSuggestion, apiUrlFormatFix, useServerSuggestion, useModelNear,
      ...modelOptions(), ...addressFields.map((f) => f.fix)]) {
      button.disabled = on;
    }
    updateSaveActions();
  }

  function showLoadProblem(message) {
    loadError.textContent = message;
    loadProblem.classList.toggle('open', message !== '');
    retry.hidden = message === '';
  }

  // ---- Address checks ----

  // What is wrong with an address as the owner typed it, or null. `fix` is
  // the address with "http://" in front when only that is missing.
  function addressProblem(raw) {
    const value = trim(raw);
    if (value === '') return null;
    if (/[\u0000-\u001f\u007f]/.test(value)) return { message: ADDRESS_CONTROL };
    const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(value);
    const rest = scheme ? value.slice(scheme[0].length) : value;
    const authority = rest.split(/[/?#]/)[0];
    const wide = /[\u3000-\u3003\uff01-\uff5e]/.exec(scheme ? authority : value.split('/')[0]);
    if (wide) return { message: ADDRESS_WIDE(wide[0]) };
    if (!scheme) {
      if (/^https?(:|\/\/)/i.test(value)) return { message: ADDRESS_BAD_SLASHES };
      const fixed = 'http://' + value;
      const other = addressProblem(fixed);
      return other || { message: ADDRESS_NO_SCHEME, fix: fixed };
    }
    const name = scheme[1].toLowerCase();
    if (name !== 'http' && name !== 'https') return { message: ADDRESS_SCHEME(scheme[1]) };
    if (authority.includes('@')) return { message: ADDRESS_USER_INFO };

    let host = authority;
    let port = null;
    if (authority.startsWith('[')) {
      const close = authority.indexOf(']');
      if (close < 0 || !/^\[([0-9A-Fa-f:.]+|v[0-9A-Fa-f]+\.[^\]]+)\]$/.test(authority.slice(0, close + 1))) {
        return { message: ADDRESS_IPV6 };
      }
      host = authority.slice(0, close + 1);
      const after = authority.slice(close + 1);
      if (after !== '' && !after.startsWith(':')) return { message: ADDRESS_IPV6 };
      if (after !== '') port = after.slice(1);
    } else {
      const colon = authority.indexOf(':');
      if (colon >= 0) {
        host = authority.slice(0, colon);
        port = authority.slice(colon + 1);
      }
      if (host === '') return { message: ADDRESS_NO_HOST };
      if (/\s/.test(host)) return { message: ADDRESS_HOST_SPACE };
      if (/[^\u0000-\u007f]/.test(host)) return { message: nonAsciiHostMessage(name, host) };
      const bad = /[^A-Za-z0-9\-._~!$&'()*+,;=%]/.exec(host);
      if (bad) return { message: ADDRESS_HOST_CHAR(bad[0]) };
    }
    if (port !== null && port !== '') {
      if (/\s/.test(port)) return { message: ADDRESS_PORT_SPACE };
      if (/\D/.test(port)) return { message: ADDRESS_PORT_DIGITS };
      if (Number(port) > 65535) return { message: ADDRESS_PORT_RANGE };
    }
    return null;
  }

  // Names the ASCII form of an international host name when the browser can
  // make it.
  function nonAsciiHostMessage(scheme, host) {
    let ascii = '';
    try {
      ascii = new URL(`${scheme}://${host}/`).hostname;
    } catch {
      ascii = '';
    }
    if (ascii !== '' && /^[\u0021-\u007e]+$/.test(ascii)) return `${ADDRESS_HOST_NON_ASCII}，或者把服务器名写成「${ascii}」。`;
    return ADDRESS_HOST_NON_ASCII + '。';
  }

  function showAddressProblem(field, problem) {
    field.message.textContent = problem ? problem.message : '';
    field.row.hidden = !problem;
    field.fix.hidden = !(problem && problem.fix);
    field.fixValue = problem && problem.fix ? problem.fix : '';
    refreshField(field.input);
  }

  // Says at the address when its path belongs to the other form, with the
  // matching address a click away.
  function updateFormatNote() {
    const form = provider.value === 'anthropic' ? 'anthropic' : 'openai';
    const matching = endpointForForm(apiUrl.value, form);
    apiUrlFormat.hidden = matching === null;
    apiUrlFormatText.textContent = matching === null
      ? ''
      : FORMAT_MISMATCH(form === 'anthropic' ? '/chat/completions' : '/messages',
        form === 'anthropic' ? 'openai' : 'anthropic', form);
    apiUrlFormatUrl.textContent = matching || '';
    refreshField(apiUrl);
  }

  function showServerSuggestion(lead, address) {
    serverSuggestionText.textContent = lead;
    suggestedServerUrl.textContent = address || '';
    serverSuggestion.hidden = !address;
  }

  // Checks one address field and shows the outcome under it; true when fine.
  function checkAddressField(field) {
    const problem = addressProblem(field.input.value);
    showAddressProblem(field, problem);
    return problem === null;
  }

  const fieldOf = (input) => addressFields.find((f) => f.input === input);

  // ---- Loading ----

  function fill(data) {
    const config = (typeof data.config === 'object' && data.config) || {};
    const ai = (typeof config.aiRecommendation === 'object' && config.aiRecommendation) || {};
    serverUrl.value = text(config.serverUrl);
    username.value = text(config.username);
    password.value = text(config.password);
    loadedServerUrl = text(config.serverUrl);
    setSwitch(ai.enabled === true);
    provider.value = ai.provider === 'anthropic' ? 'anthropic' : 'openai';
    apiUrl.value = text(ai.apiUrl);
    model.value = text(ai.model);
    aiTimeout.value = Number.isInteger(ai.timeoutSeconds) && ai.timeoutSeconds > 0 ? String(ai.timeoutSeconds) : '';
    // The key never comes back from the server; the field only ever holds a new one.
    apiKey.value = '';
    apiKeySet = ai.apiKeySet === true;
    clearKeyMarked = false;
    loadedApiUrl = text(ai.apiUrl);
    updateProviderTexts();
    updateKeyTexts();
    updateFormatNote();
    updateNavHint();
    for (const field of addressFields) showAddressProblem(field, null);

    const file = text(data.configFile);
    // A load that reports no file keeps the last path shown.
    if (file !== '') {
      configPathValue.textContent = file;
      configPath.hidden = false;
    }
    loadedAiUsable = data.aiUsable === true;
    canWrite = data.canWrite !== false;
    showLine(warning, canWrite ? '' : READ_ONLY_WARNING);
    showLine(fileProblem, text(data.fileProblem));
    fileUnusable = text(data.fileProblem) !== '';
    if (file !== '') configFileName = file.split('/').pop() || configFileName;
    expectedFileValue.textContent = text(data.expectedFile) || file;
    readOnlyHelp.hidden = canWrite;
    copyResult.textContent = '';
    copyFallback.hidden = true;
    replaceConfirm.hidden = true;
    conflict.hidden = true;
    savedState = formState();
    updateDirty();
  }

  // The footer says whether AI is really on; while the form holds unsaved
  // changes it shows what saving them would give, marked as such.
  function updateStatus() {
    if (!isDirty()) {
      status.textContent = STATUS_PREFIX + (loadedAiUsable ? STATUS_ON : STATUS_OFF);
      return;
    }
    const on = switchOn() && missingAIFields().length === 0;
    status.textContent = STATUS_PREFIX + (on ? STATUS_ON : STATUS_OFF) + (on !== loadedAiUsable ? STATUS_PENDING : '');
  }

  // Loads the configuration into the form; true when it worked. A failure
  // leaves the form locked with a retry button.
  async function load() {
    if (!loaded) loading.hidden = false;
    try {
      const { res, data } = await request(
        CONFIG_API,
        { cache: 'no-store', headers: { Accept: 'application/json' } },
        LOAD_TIMEOUT_MS,
      );
      if (!res.ok) throw new Failure('message', LOAD_FAILED_HTTP(res.status));
      if (!data || typeof data !== 'object') throw new Failure('message', LOAD_FAILED);
      loadedVersion = res.headers.get('ETag') || '';
      fill(data);
      showLoadProblem('');
      setLoaded(true);
      return true;
    } catch (e) {
      setLoaded(false);
      showLoadProblem(failureText(e, LOAD_FAILED, LOAD_TIMED_OUT));
      return false;
    } finally {
      loading.hidden = true;
      form.hidden = false;
    }
  }

  // ---- Saving ----

  // The names of the AI fields that stop AI from really being on, in form order.
  function missingAIFields() {
    const missing = [];
    if (trim(apiUrl.value) === '') missing.push([MISSING_API_URL, apiUrl]);
    if (keyMissing()) missing.push([MISSING_API_KEY, apiKey]);
    if (trim(model.value) === '') missing.push([MISSING_MODEL, model]);
    return missing;
  }

  function saveBody(enabled) {
    const ai = {
      enabled,
      provider: provider.value === 'anthropic' ? 'anthropic' : 'openai',
      apiUrl: trim(apiUrl.value),
      apiKey: apiKey.value,
      model: trim(model.value),
    };
    const limit = typedTimeout();
    if (limit !== undefined) ai.timeoutSeconds = limit;
    // Sent only when the owner asked; otherwise an empty key keeps the stored one.
    if (clearKeyMarked) ai.clearApiKey = true;
    return JSON.stringify({
      serverUrl: trim(serverUrl.value),
      username: trim(username.value),
      password: password.value,
      aiRecommendation: ai,
    });
  }

  function showResult(message, warn) {
    showLine(success, message);
    success.classList.toggle('ok', !warn);
    success.classList.toggle('warn', warn);
  }

  // confirmed: the owner agreed that a file that cannot be used is kept aside
  // and replaced. overwrite: the owner chose to replace a file changed since
  // the load, so the save is sent without the version it was loaded at.
  async function save({ confirmed = false, overwrite = false } = {}) {
    if (saving) return;
    showLine(error, '');
    showResult('', false);
    showLine(aiIncomplete, '');
    conflict.hidden = true;
    const enabled = switchOn();
    const checked = addressFields.filter((f) => f.input === serverUrl || enabled);
    const bad = checked.filter((f) => !checkAddressField(f));
    if (bad.length > 0) {
      bad[0].input.focus();
      return;
    }
    // Said at the key field: the key stays with the server it was saved for.
    if (enabled && keyLeftBehind() && apiKey.value === '') {
      showFieldCheck('apiKey', KEY_RETYPE);
      apiKey.focus();
      return;
    }
    if (fileUnusable && !confirmed) {
      askToReplace();
      return;
    }
    replaceConfirm.hidden = true;
    // An incomplete AI section is saved like the rest; the owner is told
    // that AI stays off until it is complete.
    const missing = enabled ? missingAIFields() : [];
    // Taken now: the reload after saving replaces loadedServerUrl. A first
    // address has no queue behind it to clear.
    const hadServer = trim(loadedServerUrl) !== '';
    const serverChanged =
      withoutTrailingSlashes(trim(serverUrl.value)) !== withoutTrailingSlashes(trim(loadedServerUrl));
    const body = saveBody(enabled);
    const sentState = formState();
    const headers = { 'Content-Type': 'application/json' };
    if (loadedVersion !== '' && !overwrite) headers['If-Match'] = loadedVersion;

    setSaving(true);
    try {
      const { res, data } = await request(CONFIG_API, { method: 'PUT', headers, body }, SAVE_TIMEOUT_MS);
      if (res.status === 412) {
        showConflict(sentence(errorOf(data)));
        return;
      }
      if (!res.ok) throw new Failure('message', sentence(errorOf(data)) || SAVE_FAILED_HTTP(res.status));
      const aiUsable = Boolean(data && data.aiUsable === true);
      const notice = text(data && data.notice);
      savedState = sentState;
      // The file as written; the reload replaces it, but may fail.
      loadedVersion = res.headers.get('ETag') || loadedVersion;
      // What the checks said was about the form before this save.
      showCheck(navidromeResult, null, '');
      showServerSuggestion('', null);
      clearAiCheck();
      await load();
      let message = SAVED;
      if (serverChanged && hadServer) message = SAVED_SERVER_CHANGED;
      else if (switchOn() && aiUsable) message = SAVED_AI_ON;
      // A file was kept aside: the save worked, but the owner should look.
      showResult(notice === '' ? message : message + '\n' + notice, notice !== '');
      if (missing.length > 0) {
        showLine(aiIncomplete, MISSING_PREFIX + missing.map(([name]) => name).join(MISSING_SEPARATOR) + MISSING_SUFFIX);
      }
    } catch (e) {
      // The service's refusal of a key left behind belongs at the key field.
      const keyRefused = e instanceof Failure && e.kind === 'message' && e.message.startsWith(KEY_NEEDS_RETYPING);
      if (keyRefused && !aiFields.hidden) {
        showFieldCheck('apiKey', KEY_RETYPE);
        apiKey.focus();
      } else {
        showLine(error, failureText(e, SAVE_FAILED, SAVE_TIMED_OUT));
      }
    } finally {
      setSaving(false);
      updateDirty();
      // The owner's choice is asked for where the conflict is shown.
      if (!conflict.hidden) conflictReload.focus();
      else returnFocus();
    }
  }

  function askToReplace() {
    replaceConfirmText.textContent = REPLACE_CONFIRM(configFileName);
    replaceConfirm.hidden = false;
    replaceYes.focus();
  }

  function closeReplace() {
    replaceConfirm.hidden = true;
    saveButton.focus();
  }

  // The form stays as typed; only the owner's choice reloads or overwrites.
  function showConflict(message) {
    conflictText.textContent = (message || STALE_DEFAULT) + '\n' + STALE_CHOICES;
    conflict.hidden = false;
  }

  replaceYes.addEventListener('click', () => save({ confirmed: true }));
  replaceNo.addEventListener('click', closeReplace);
  replaceConfirm.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeReplace();
  });
  conflictReload.addEventListener('click', async () => {
    conflict.hidden = true;
    await load();
    saveButton.disabled ? serverUrl.focus() : saveButton.focus();
  });
  conflictOverwrite.addEventListener('click', () => save({ confirmed: true, overwrite: true }));

  // The form as a config.json in the layout the service writes. The key is
  // only what was typed here: the page never has the stored one.
  function configAsJson() {
    const ai = {
      enabled: switchOn(),
      provider: provider.value === 'anthropic' ? 'anthropic' : 'openai',
      apiUrl: trim(apiUrl.value),
      apiKey: apiKey.value,
      model: trim(model.value),
    };
    const limit = typedTimeout();
    if (typeof limit === 'number' && limit >= 1 && limit <= 600) ai.timeoutSeconds = limit;
    const config = {
      serverUrl: trim(serverUrl.value),
      username: trim(username.value),
      password: password.value,
      aiRecommendation: ai,
    };
    return JSON.stringify(config, null, 2) + '\n';
  }

  copyJson.addEventListener('click', async () => {
    const json = configAsJson();
    copyFallback.value = json;
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(json);
      copyFallback.hidden = true;
      copyResult.textContent = COPIED;
    } catch {
      copyFallback.hidden = false;
      copyResult.textContent = COPY_REFUSED;
      copyFallback.focus();
      copyFallback.select();
    }
  });

  // After a save, focus goes back to Save, or to the result when Save cannot
  // take it; focus the owner moved elsewhere meanwhile stays there.
  function returnFocus() {
    const active = document.activeElement;
    if (active && active !== document.body && active !== saveButton) return;
    if (!saveButton.disabled) saveButton.focus();
    else if (success.textContent !== '') success.focus();
    else if (error.textContent !== '') error.focus();
  }

  // ---- Connection checks ----

  function showCheck(el, good, message) {
    el.textContent = message;
    el.classList.toggle('good', good === true);
    el.classList.toggle('bad', good === false);
  }

  function clearAiCheck() {
    showCheck(aiResult, null, '');
    suggestion.hidden = true;
    clearFieldChecks();
  }

  function offerModels(models) {
    const ids = [...new Set(models.filter((m) => typeof m === 'string' && trim(m) !== ''))].slice(0, MAX_MODELS);
    if (ids.length === 0) return;
    offeredModels = ids;
    updateModelList();
  }

  // The offered models that hold what is typed (all of them when it is
  // empty or picked from the list), and the closest one when the typed model
  // is not among them.
  function updateModelList() {
    if (offeredModels.length === 0) return;
    const typed = trim(model.value);
    const needle = typed.toLowerCase();
    const matching = offeredModels.filter((id) => id.toLowerCase().includes(needle));
    // Nothing that holds the typed text: all of them, to choose from anew.
    const shown = typed === '' || offeredModels.includes(typed) || matching.length === 0 ? offeredModels : matching;
    modelList.replaceChildren(
      ...shown.map((id) => {
        const item = document.createElement('li');
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'model-option';
        button.textContent = id;
        if (id === typed) button.setAttribute('aria-current', 'true');
        button.addEventListener('click', () => pickModel(id));
        item.append(button);
        return item;
      }),
    );
    modelList.hidden = false;
    modelHint.textContent = typed !== '' && matching.length === 0
      ? MODELS_NONE_MATCH(typed, offeredModels.length)
      : MODELS_OFFERED(offeredModels.length);
    modelHint.hidden = false;
    const near = closestModel(typed, offeredModels);
    modelNear.hidden = near === null;
    modelNearText.textContent = near === null ? '' : MODEL_NEAR(typed, near);
    useModelNear.dataset.model = near || '';
    refreshField(model);
  }

  function pickModel(id) {
    model.value = id;
    edited(model);
    model.focus();
  }

  // Sends one check and shows its outcome; `onReply` takes a 200 reply's data
  // and returns the line to show.
  // The time limit field as it will be sent: nothing when empty, a number
  // when it is one, else the text as typed (the service refuses it and says why).
  function typedTimeout() {
    const t = trim(aiTimeout.value);
    if (t === '') return undefined;
    return /^[0-9]+$/.test(t) ? Number(t) : t;
  }

  // limitS: how long the page waits (the usual 20 s when not given); with
  // it, the seconds passed are shown while the check runs.
  async function runCheck(button, resultEl, url, body, onReply, limitS) {
    button.disabled = true;
    showCheck(resultEl, null, CHECKING);
    const started = Date.now();
    const ticker = limitS
      ? setInterval(() => showCheck(resultEl, null, CHECKING_FOR(Math.floor((Date.now() - started) / 1000))), 1000)
      : null;
    try {
      const { res, data } = await request(
        url,
        { method: 'POST', headers: { 'Content-Type': 'application/json' }, body },
        limitS ? limitS * 1000 : CHECK_TIMEOUT_MS,
      );
      if (ticker) clearInterval(ticker);
      if (!res.ok) throw new Failure('message', sentence(errorOf(data)) || CHECK_FAILED_HTTP(res.status));
      if (!data || typeof data.ok !== 'boolean') throw new Failure('message', CHECK_BAD_REPLY);
      showCheck(resultEl, data.ok, onReply(data));
    } catch (e) {
      const network = e instanceof Failure && e.kind === 'network';
      showCheck(resultEl, false, network
        ? CHECK_NETWORK_FAILED
        : failureText(e, CHECK_FAILED, limitS ? CHECK_AI_TIMED_OUT(limitS) : CHECK_TIMED_OUT));
    } finally {
      if (ticker) clearInterval(ticker);
      button.disabled = false;
      if (document.activeElement === document.body) button.focus();
    }
  }

  // The service's message already names the server's version and the time
  // taken, so it is shown as it came.
  const replyMessage = (data) => sentence(text(data.message)) || (data.ok ? CHECK_OK : CHECK_NOT_OK);

  function checkNavidrome() {
    showCheck(navidromeResult, null, '');
    showServerSuggestion('', null);
    const field = fieldOf(serverUrl);
    if (!checkAddressField(field)) {
      serverUrl.focus();
      return;
    }
    if (trim(serverUrl.value) === '') {
      showCheck(navidromeResult, false, CHECK_NEEDS_ADDRESS);
      return;
    }
    const body = JSON.stringify({
      serverUrl: trim(serverUrl.value),
      username: trim(username.value),
      password: password.value,
    });
    runCheck(testNavidrome, navidromeResult, TEST_NAVIDROME_API, body, (data) => {
      const suggested = trim(text(data.suggestedServerUrl));
      if (suggested !== '' && suggested !== trim(serverUrl.value)) showServerSuggestion(SERVER_SUGGESTED, suggested);
      return replyMessage(data);
    });
  }

  function checkAi() {
    clearAiCheck();
    const field = fieldOf(apiUrl);
    if (!checkAddressField(field)) {
      apiUrl.focus();
      return;
    }
    if (trim(apiUrl.value) === '') {
      showCheck(aiResult, false, CHECK_NEEDS_API_URL);
      return;
    }
    if (keyMissing()) {
      const moved = keyLeftBehind();
      if (!moved) showCheck(aiResult, false, clearKeyMarked ? CHECK_KEY_CLEARED : CHECK_NEEDS_KEY);
      showFieldCheck('apiKey', moved ? KEY_RETYPE : clearKeyMarked ? CHECK_KEY_CLEARED : CHECK_NEEDS_KEY);
      apiKey.focus();
      return;
    }
    const limit = typedTimeout();
    const body = JSON.stringify({
      provider: provider.value === 'anthropic' ? 'anthropic' : 'openai',
      apiUrl: trim(apiUrl.value),
      apiKey: apiKey.value,
      model: trim(model.value),
      ...(limit === undefined ? {} : { timeoutSeconds: limit }),
    });
    const waitS = typeof limit === 'number' && limit >= 1 && limit <= 600
      ? Math.max(CHECK_TIMEOUT_MS / 1000, limit + AI_CHECK_MARGIN_S)
      : AI_CHECK_DEFAULT_S;
    let firstProblem = null;
    const checked = runCheck(testAi, aiResult, TEST_AI_API, body, (data) => {
      for (const p of Array.isArray(data.problems) ? data.problems : []) {
        if (!p || !Object.hasOwn(checkLines, p.field) || text(p.message) === '') continue;
        // The note on the other form's path already says this at the address.
        if (p.field === 'apiUrl' && !apiUrlFormat.hidden) {
          firstProblem = firstProblem || apiUrl;
          continue;
        }
        const line = checkLines[p.field];
        showFieldCheck(p.field, line.textContent === '' ? text(p.message) : line.textContent + ' ' + text(p.message));
        firstProblem = firstProblem || checkInputs[p.field];
      }
      const suggested = trim(text(data.suggestedApiUrl));
      if (suggested !== '' && suggested !== trim(apiUrl.value)) {
        suggestedUrl.textContent = suggested;
        // A plain-http address that leaves the local network carries the key in clear.
        suggestionWarning.textContent = trim(text(data.suggestionWarning));
        suggestionWarning.hidden = suggestionWarning.textContent === '';
        suggestion.hidden = false;
      }
      if (Array.isArray(data.models)) offerModels(data.models);
      return replyMessage(data);
    }, waitS);
    // The first field at fault takes focus unless the owner moved on meanwhile.
    checked.then(() => {
      const active = document.activeElement;
      if (firstProblem && (active === testAi || active === document.body)) firstProblem.focus();
    });
  }

  // ---- Edits ----

  function updateDirty() {
    dirtyNotice.hidden = !isDirty();
    updateSaveButton();
    updateStatus();
  }

  // Any edit makes the last result stale and may leave unsaved changes.
  function edited(target) {
    showLine(error, '');
    showLine(success, '');
    updateDirty();
    if (target === serverUrl || target === username || target === password) {
      updateNavHint();
      showCheck(navidromeResult, null, '');
      const page = serverOfWebPage(serverUrl.value);
      showServerSuggestion(SERVER_IS_WEB_PAGE, page);
    }
    if (target === provider || target === apiUrl || target === apiKey || target === model || target === clearKey ||
        target === aiTimeout) {
      clearAiCheck();
    }
    if (target === provider) updateProviderTexts();
    if (target === provider || target === apiUrl) updateFormatNote();
    if (target === apiUrl) updateKeyTexts();
    if (target === model) updateModelList();
    const field = fieldOf(target);
    if (field) showAddressProblem(field, null);
  }

  form.addEventListener('input', (event) => edited(event.target));
  form.addEventListener('change', (event) => {
    if (event.target === provider) edited(provider);
  });

  // Check an address when it loses focus, unless focus went to a button
  // that checks it anyway (a message appearing then would move the button
  // away under the pointer).
  for (const field of addressFields) {
    field.input.addEventListener('blur', (event) => {
      if ([saveButton, testNavidrome, testAi].includes(event.relatedTarget)) return;
      if (!field.input.readOnly) checkAddressField(field);
    });
    field.fix.addEventListener('click', () => {
      if (field.fixValue === '') return;
      field.input.value = field.fixValue;
      edited(field.input);
      field.input.focus();
    });
  }

  aiSwitch.addEventListener('click', () => {
    if (saving) return;
    setSwitch(!switchOn());
    edited(aiSwitch);
  });

  for (const button of [clearKey, clearKeyOff]) {
    button.addEventListener('click', () => {
      clearKeyMarked = !clearKeyMarked;
      updateKeyTexts();
      edited(clearKey);
    });
  }

  for (const [button, input, name] of [
    [$('passwordToggle'), password, '密码'],
    [$('apiKeyToggle'), apiKey, ' API Key'],
  ]) {
    button.addEventListener('click', () => {
      const reveal = input.type === 'password';
      input.type = reveal ? 'text' : 'password';
      button.textContent = reveal ? HIDE : SHOW;
      button.setAttribute('aria-label', (reveal ? HIDE : SHOW) + name);
    });
  }

  useSuggestion.addEventListener('click', () => {
    apiUrl.value = suggestedUrl.textContent;
    edited(apiUrl);
    apiUrl.focus();
  });

  apiUrlFormatFix.addEventListener('click', () => {
    if (apiUrlFormatUrl.textContent === '') return;
    apiUrl.value = apiUrlFormatUrl.textContent;
    edited(apiUrl);
    apiUrl.focus();
  });

  useServerSuggestion.addEventListener('click', () => {
    if (suggestedServerUrl.textContent === '') return;
    serverUrl.value = suggestedServerUrl.textContent;
    edited(serverUrl);
    serverUrl.focus();
  });

  useModelNear.addEventListener('click', () => {
    if (useModelNear.dataset.model) pickModel(useModelNear.dataset.model);
  });

  // Arrow keys move between the field and the listed models; Escape goes back.
  const modelOptions = () => [...modelList.querySelectorAll('button')];
  model.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' || modelList.hidden) return;
    const first = modelOptions()[0];
    if (!first) return;
    event.preventDefault();
    first.focus();
  });
  modelList.addEventListener('keydown', (event) => {
    const options = modelOptions();
    const at = options.indexOf(document.activeElement);
    if (at < 0) return;
    let next = null;
    if (event.key === 'ArrowDown') next = options[Math.min(at + 1, options.length - 1)];
    else if (event.key === 'ArrowUp') next = at === 0 ? model : options[at - 1];
    else if (event.key === 'Home') next = options[0];
    else if (event.key === 'End') next = options[options.length - 1];
    else if (event.key === 'Escape') next = model;
    if (!next) return;
    event.preventDefault();
    next.focus();
  });

  testNavidrome.addEventListener('click', checkNavidrome);
  testAi.addEventListener('click', checkAi);

  retry.addEventListener('click', async () => {
    retry.disabled = true;
    const ok = await load();
    retry.disabled = false;
    // The button lost focus while disabled: focus the form, or the button again.
    if (ok) serverUrl.focus();
    else retry.focus();
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // Enter in a field submits too; one save at a time, and none before a load.
    if (saveButton.disabled) return;
    save();
  });

  window.addEventListener('beforeunload', (event) => {
    if (!isDirty()) return;
    event.preventDefault();
    event.returnValue = '';
  });

  // ---- AI activity: loads on its own and never holds up the form ----

  const ACTIVITY_ROWS = 20;
  const ACTIVITY_FAILED = '读取 AI 使用情况失败，表单不受影响，可以点「刷新」再试。';
  const ACTIVITY_SINCE = (when) => `自 ${when} 服务启动以来的记录（只在内存里，重启后清空）。`;
  const ACTIVITY_TODAY = (t) =>
    t.calls === 0
      ? '今天还没有调用。'
      : `今天 ${t.calls} 次调用，失败 ${t.failures} 次；Tokens 输入 ${t.inputTokens}、输出 ${t.outputTokens}；` +
        `用时中位数 ${t.medianMs} 毫秒，95% 在 ${t.p95Ms} 毫秒内。`;
  const ACTIVITY_CHART_TEXT = (calls, failures, busiest) =>
    calls === 0
      ? '过去 24 小时没有调用。'
      : `过去 24 小时共 ${calls} 次调用，失败 ${failures} 次；最多的一小时是 ${busiest.hour} 点起的 ${busiest.calls} 次。`;
  const ACTIVITY_NO_CALLS = '还没有调用记录。';
  const FEATURES = { recommendations: '推荐歌曲', artists: '电台挑歌手', check: '测试连接' };
  const PROVIDER_SAID = ' 服务商说：';

  // The same diagnoses the connection check gives, in the owner's words.
  function outcomeWords(call) {
    const s = call.status;
    switch (call.outcome) {
      case 'ok':
        return '成功';
      case 'timeout':
        return '超时：模型没有及时回应。';
      case 'network':
        return '连不上服务商：请检查地址和网络。';
      case 'limited':
        return '本服务限流：每分钟最多 20 次 AI 请求，请稍后再试。';
      case 'bad_reply':
        return '模型回复了，但里面没有能用的结果。';
      case 'disabled':
        return 'AI 未启用或设置不完整（地址、Key、模型缺一不可）。';
      case 'upstream_error':
        if (s === 401 || s === 403) return `API Key 被拒绝（HTTP ${s}）：请确认 Key 正确、没有过期，并且属于这个服务商。`;
        if (s === 404) return '地址或模型不对（HTTP 404）：请用「测试连接」检查。';
        if (s === 429) return '服务商限制了频率或额度（HTTP 429）：请稍后再试，或检查账户余额。';
        if (s >= 500) return `服务商出错（HTTP ${s}）：请稍后再试。`;
        if (s >= 200 && s <= 299) return '服务商返回了错误。';
        return `请求被拒绝（HTTP ${s}）。`;
      default:
        return '未知结果';
    }
  }

  const activity = $('activity');
  const activityRefresh = $('activityRefresh');
  const activitySince = $('activitySince');
  const activityToday = $('activityToday');
  const activityError = $('activityError');
  const activityChart = $('activityChart');
  const activityBars = $('activityBars');
  const activityChartText = $('activityChartText');
  const activityTableWrap = $('activityTableWrap');
  const activityRows = $('activityRows');

  const count = (v) => (Number.isFinite(v) && v >= 0 ? v : 0);
  const pad2 = (n) => String(n).padStart(2, '0');
  function localTime(iso, withDate) {
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return '';
    const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
    return withDate ? `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${time}` : time;
  }

  const SVG = 'http://www.w3.org/2000/svg';
  function svgElement(name, attributes) {
    const el = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
    return el;
  }

  function drawChart(hours) {
    const most = Math.max(1, ...hours.map((h) => count(h.calls)));
    const parts = [svgElement('line', { class: 'axis', x1: 0, y1: 63.5, x2: 240, y2: 63.5 })];
    hours.forEach((h, i) => {
      const calls = count(h.calls);
      const failures = Math.min(count(h.failures), calls);
      const height = (n) => (n === 0 ? 0 : Math.max(2, (n / most) * 60));
      if (calls > 0) parts.push(svgElement('rect', { class: 'bar-calls', x: i * 10 + 1, y: 63 - height(calls), width: 8, height: height(calls) }));
      if (failures > 0) {
        parts.push(svgElement('rect', { class: 'bar-failures', x: i * 10 + 1, y: 63 - height(failures), width: 8, height: height(failures) }));
      }
    });
    activityBars.replaceChildren(...parts);
    const total = hours.reduce((n, h) => n + count(h.calls), 0);
    const failed = hours.reduce((n, h) => n + count(h.failures), 0);
    let busiest = { hour: '', calls: 0 };
    for (const h of hours) {
      if (count(h.calls) > busiest.calls) busiest = { hour: new Date(h.at).getHours(), calls: count(h.calls) };
    }
    activityChartText.textContent = ACTIVITY_CHART_TEXT(total, failed, busiest);
  }

  function cell(textValue, className) {
    const td = document.createElement('td');
    td.textContent = textValue;
    if (className) td.className = className;
    return td;
  }

  function callRow(call) {
    const tr = document.createElement('tr');
    const good = call.outcome === 'ok';
    const tokens =
      Number.isFinite(call.inputTokens) || Number.isFinite(call.outputTokens)
        ? `${Number.isFinite(call.inputTokens) ? call.inputTokens : '–'} / ${Number.isFinite(call.outputTokens) ? call.outputTokens : '–'}`
        : '–';
    let words = good ? `${count(call.items)} 项` : outcomeWords(call);
    if (count(call.upstreamCalls) > 1) words += `（发了 ${call.upstreamCalls} 次请求）`;
    if (!good && text(call.message) !== '') words += PROVIDER_SAID + text(call.message);
    const outcome = cell(good ? '成功' : '失败', good ? 'word outcome-ok' : 'word outcome-bad');
    const time = cell(localTime(call.at, false), 'num');
    time.title = `${text(call.model)} @ ${text(call.host)}`;
    tr.append(
      time,
      cell(FEATURES[call.feature] || text(call.feature), 'word'),
      outcome,
      cell(`${count(call.ms)} 毫秒`, 'num'),
      cell(tokens, 'num'),
      cell(words, 'words'),
    );
    return tr;
  }

  function showActivity(data) {
    activitySince.textContent = ACTIVITY_SINCE(localTime(data.since, true));
    const today = data.today || {};
    activityToday.textContent = ACTIVITY_TODAY({
      calls: count(today.calls),
      failures: count(today.failures),
      inputTokens: count(today.inputTokens),
      outputTokens: count(today.outputTokens),
      medianMs: count(today.medianMs),
      p95Ms: count(today.p95Ms),
    });
    const hours = Array.isArray(data.hours) ? data.hours : [];
    drawChart(hours);
    activityChart.hidden = false;
    const calls = (Array.isArray(data.calls) ? data.calls : []).slice(0, ACTIVITY_ROWS);
    activityRows.replaceChildren(...calls.map(callRow));
    activityTableWrap.hidden = calls.length === 0;
    if (calls.length === 0) activityToday.textContent += ' ' + ACTIVITY_NO_CALLS;
  }

  async function loadActivity() {
    activity.setAttribute('aria-busy', 'true');
    activityRefresh.disabled = true;
    try {
      const { res, data } = await request(ACTIVITY_API, { headers: { Accept: 'application/json' } }, LOAD_TIMEOUT_MS);
      if (!res.ok || !data || typeof data !== 'object') throw new Failure('message');
      activityError.textContent = '';
      showActivity(data);
    } catch {
      activityError.textContent = ACTIVITY_FAILED;
    } finally {
      activity.setAttribute('aria-busy', 'false');
      activityRefresh.disabled = false;
    }
  }

  activityRefresh.addEventListener('click', async () => {
    await loadActivity();
    activityRefresh.focus();
  });

  load();
  loadActivity();
})();
