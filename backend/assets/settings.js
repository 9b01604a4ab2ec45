// The settings page: loads the configuration from /api/config, edits it and
// saves it back. Every text that comes from the server is set as textContent.
'use strict';

(() => {
  const CONFIG_API = '/api/config';

  const LOAD_FAILED = '读取配置失败';
  const LOAD_FAILED_HTTP = '读取配置失败: HTTP ';
  const SAVE_FAILED = '保存失败';
  const SAVE_FAILED_HTTP = '保存失败: HTTP ';
  const SAVE_LABEL = '保存';
  const SAVING_LABEL = '保存中…';

  const STATUS_PREFIX = 'AI 电台当前状态：';
  const STATUS_ON = '已启用';
  const STATUS_OFF = '未启用';
  const READ_ONLY_WARNING =
    '当前拿不到应用文稿目录的写权限，保存会失败。请在微服里确认已授予 Melvo 的「私有文稿」权限。';

  const MISSING_PREFIX = 'AI 电台开着，还缺：';
  const MISSING_SEPARATOR = '、';
  const MISSING_SUFFIX = '。填完再保存，否则 AI 不会真的启用。';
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
  const NAV_HINT_TAIL = ' 地址要填浏览器能直接访问的，密码填了会下发到浏览器。';

  const OPENAI_ENDPOINT = 'https://api.openai.com/v1/chat/completions';
  const ANTHROPIC_ENDPOINT = 'https://api.anthropic.com/v1/messages';
  const KEY_STORED_PLACEHOLDER = '已配置，留空表示不修改';
  const KEY_EXAMPLE_PLACEHOLDER = 'sk-xxxxxxxxxxxxxxxx';

  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const loading = $('loading');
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
  const model = $('model');
  const warning = $('warning');
  const error = $('error');
  const success = $('success');
  const saveButton = $('save');
  const configPath = $('configPath');
  const configPathValue = $('configPathValue');
  const status = $('status');

  // Whether the last load reported a stored API key, and the address it
  // reported; a save compares against the latter to tell a server change.
  let apiKeySet = false;
  let loadedServerUrl = '';

  // The same white space the service trims, so that the page and the service
  // agree on what counts as empty.
  const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
  const EDGE_SPACE = new RegExp('^' + SPACE + '+|' + SPACE + '+$', 'g');
  const trim = (s) => s.replace(EDGE_SPACE, '');
  const text = (v) => (typeof v === 'string' ? v : '');
  const withoutTrailingSlashes = (s) => s.replace(/\/+$/, '');

  function showLine(el, message) {
    el.textContent = message;
    el.hidden = message === '';
  }

  function switchOn() {
    return aiSwitch.getAttribute('aria-checked') === 'true';
  }

  function setSwitch(on) {
    aiSwitch.setAttribute('aria-checked', on ? 'true' : 'false');
    aiFields.hidden = !on;
    aiOffHint.hidden = on;
  }

  function updateApiUrlPlaceholder() {
    apiUrl.placeholder = provider.value === 'anthropic' ? ANTHROPIC_ENDPOINT : OPENAI_ENDPOINT;
  }

  function updateApiKeyPlaceholder() {
    apiKey.placeholder = apiKeySet ? KEY_STORED_PLACEHOLDER : KEY_EXAMPLE_PLACEHOLDER;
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

  function fill(data) {
    const config = (data && typeof data.config === 'object' && data.config) || {};
    const ai = (typeof config.aiRecommendation === 'object' && config.aiRecommendation) || {};
    serverUrl.value = text(config.serverUrl);
    username.value = text(config.username);
    password.value = text(config.password);
    loadedServerUrl = text(config.serverUrl);
    setSwitch(ai.enabled === true);
    provider.value = ai.provider === 'anthropic' ? 'anthropic' : 'openai';
    apiUrl.value = text(ai.apiUrl);
    model.value = text(ai.model);
    // The key never comes back from the server; the field only ever holds a new one.
    apiKey.value = '';
    apiKeySet = ai.apiKeySet === true;
    updateApiUrlPlaceholder();
    updateApiKeyPlaceholder();
    updateNavHint();

    const file = text(data && data.configFile);
    // A load that reports no file keeps the last path shown.
    if (file !== '') {
      configPathValue.textContent = file;
      configPath.hidden = false;
    }
    status.textContent = STATUS_PREFIX + (data && data.aiUsable === true ? STATUS_ON : STATUS_OFF);
    showLine(warning, data && data.canWrite === false ? READ_ONLY_WARNING : '');
  }

  async function load() {
    try {
      const res = await fetch(CONFIG_API, { cache: 'no-store', headers: { Accept: 'application/json' } });
      if (!res.ok) throw new Error(LOAD_FAILED_HTTP + res.status);
      fill(await res.json());
    } catch (e) {
      showLine(error, (e && e.message) || LOAD_FAILED);
    } finally {
      loading.hidden = true;
      form.hidden = false;
    }
  }

  // The names of the AI fields that stop AI from really being on, in form order.
  function missingAIFields() {
    const missing = [];
    if (trim(apiUrl.value) === '') missing.push(MISSING_API_URL);
    // An empty key field keeps a stored key, so it is only missing when none is stored.
    if (apiKey.value === '' && !apiKeySet) missing.push(MISSING_API_KEY);
    if (trim(model.value) === '') missing.push(MISSING_MODEL);
    return missing;
  }

  async function readJSON(res) {
    try {
      return await res.json();
    } catch {
      return null;
    }
  }

  async function save() {
    showLine(error, '');
    showLine(success, '');
    const enabled = switchOn();
    if (enabled) {
      const missing = missingAIFields();
      if (missing.length > 0) {
        showLine(error, MISSING_PREFIX + missing.join(MISSING_SEPARATOR) + MISSING_SUFFIX);
        return;
      }
    }
    // Taken now: the reload after saving replaces loadedServerUrl.
    const serverChanged =
      withoutTrailingSlashes(trim(serverUrl.value)) !== withoutTrailingSlashes(trim(loadedServerUrl));
    const body = JSON.stringify({
      serverUrl: trim(serverUrl.value),
      username: trim(username.value),
      password: password.value,
      aiRecommendation: {
        enabled,
        provider: provider.value === 'anthropic' ? 'anthropic' : 'openai',
        apiUrl: trim(apiUrl.value),
        apiKey: apiKey.value,
        model: trim(model.value),
      },
    });

    saveButton.disabled = true;
    saveButton.textContent = SAVING_LABEL;
    try {
      const res = await fetch(CONFIG_API, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body,
      });
      const data = await readJSON(res);
      if (!res.ok) {
        const message = data && typeof data.error === 'string' ? data.error : '';
        throw new Error(message || SAVE_FAILED_HTTP + res.status);
      }
      const aiUsable = Boolean(data && data.aiUsable === true);
      await load();
      let message = SAVED;
      if (serverChanged) message = SAVED_SERVER_CHANGED;
      else if (switchOn() && aiUsable) message = SAVED_AI_ON;
      showLine(success, message);
    } catch (e) {
      showLine(error, (e && e.message) || SAVE_FAILED);
    } finally {
      saveButton.disabled = false;
      saveButton.textContent = SAVE_LABEL;
    }
  }

  aiSwitch.addEventListener('click', () => {
    setSwitch(!switchOn());
    showLine(error, '');
    showLine(success, '');
  });
  provider.addEventListener('change', updateApiUrlPlaceholder);
  for (const field of [serverUrl, username, password]) field.addEventListener('input', updateNavHint);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // Enter in a field submits too; one save at a time.
    if (saveButton.disabled) return;
    save();
  });

  load();
})();
