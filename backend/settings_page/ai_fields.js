// The AI section: the switch, the provider's form, address, key, model and
// time limit, the connection check and what it found.
import { addressField } from './address_field.js';
import { runCheck, replyMessage } from './checks.js';
import { $, describeField, setText, showLine, showResult, showValue } from './dom.js';
import { CHECK_TIMEOUT_MS, TEST_AI_API } from './requests.js';
import {
  aiCheckWaitSeconds, aiSettings, closestModel, endpointForForm, modelsToShow, offeredModels, providerOf, text, trim,
  typedTimeout,
} from './rules.js';
import { AI_FIELDS_CHECKED, clearAiCheck, keyLeftBehind, keyMissing } from './state.js';
import * as T from './texts.js';

const MAX_MODELS = 1000;

const group = $('aiGroup');
const aiSwitch = $('aiEnabled');
const fields = $('aiFields');
const offHint = $('aiOffHint');
const provider = $('provider');
const apiUrl = addressField('apiUrl', 'ai');
const apiUrlHint = $('apiUrlHint');
const format = $('apiUrlFormat');
const formatText = $('apiUrlFormatText');
const formatUrl = $('apiUrlFormatUrl');
const formatFix = $('apiUrlFormatFix');
const apiKey = $('apiKey');
const apiKeyToggle = $('apiKeyToggle');
const apiKeyRequired = $('apiKeyRequired');
const keyStored = $('keyStored');
const keyStoredText = $('keyStoredText');
const clearKey = $('clearKey');
const keyStoredOff = $('keyStoredOff');
const keyStoredOffText = $('keyStoredOffText');
const clearKeyOff = $('clearKeyOff');
const model = $('model');
const modelList = $('modelList');
const modelHint = $('modelHint');
const modelNear = $('modelNear');
const modelNearText = $('modelNearText');
const useModelNear = $('useModelNear');
const aiTimeout = $('aiTimeout');
const testButton = $('testAi');
const stopButton = $('stopAi');
const result = $('aiResult');
const suggestion = $('suggestion');
const suggestedUrl = $('suggestedUrl');
const suggestionWarning = $('suggestionWarning');
const useSuggestion = $('useSuggestion');

export const checkButton = testButton;
export const address = apiUrl;
const inputs = { apiUrl: apiUrl.input, apiKey, model, provider };
const checkLines = Object.fromEntries(AI_FIELDS_CHECKED.map((name) => [name, $(`${name}Check`)]));
const modelOptions = () => [...modelList.querySelectorAll('button')];

// The address in the chosen form when its path is the other form's.
const formatFixOf = (form) => endpointForForm(form.apiUrl, providerOf(form.provider));

function renderKey(state) {
  const { form, stored } = state;
  const moved = keyLeftBehind(state);
  const kept = stored.apiKeySet && !form.clearKey && !moved;
  keyStored.hidden = !stored.apiKeySet;
  setText(keyStoredText, form.clearKey ? T.KEY_WILL_CLEAR_AI_ON : moved ? T.KEY_MOVED : T.KEY_KEPT);
  setText(clearKey, form.clearKey ? T.KEEP_KEY : T.CLEAR_KEY);
  keyStoredOff.hidden = !stored.apiKeySet || form.aiEnabled;
  setText(keyStoredOffText, form.clearKey ? T.KEY_WILL_CLEAR : T.KEY_KEPT_AI_OFF);
  setText(clearKeyOff, form.clearKey ? T.KEEP_KEY : T.CLEAR_KEY);
  apiKeyRequired.hidden = kept;
  apiKey.placeholder = kept ? T.KEY_STORED_PLACEHOLDER : T.KEY_EXAMPLE_PLACEHOLDER;
  apiKey.type = state.reveal.apiKey ? 'text' : 'password';
  setText(apiKeyToggle, state.reveal.apiKey ? T.HIDE : T.SHOW);
  apiKeyToggle.setAttribute('aria-label', (state.reveal.apiKey ? T.HIDE : T.SHOW) + T.API_KEY_NAME);
}

// The list is built anew only when what it shows changes, so that a render
// never takes the keyboard focus from one of its buttons.
function renderModels(page) {
  const { form, ai } = page.state;
  if (ai.models.length === 0) return;
  const typed = trim(form.model);
  const { shown, noneMatch } = modelsToShow(form.model, ai.models);
  const key = JSON.stringify([shown, typed]);
  if (key !== modelList.dataset.shown) {
    modelList.dataset.shown = key;
    modelList.replaceChildren(...shown.map((id) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'model-option';
      button.textContent = id;
      if (id === typed) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', () => pickModel(page, id));
      item.append(button);
      return item;
    }));
  }
  modelList.hidden = false;
  const near = closestModel(form.model, ai.models);
  setText(modelHint, noneMatch && near === null
    ? T.MODELS_NONE_MATCH(typed, ai.models.length) : T.MODELS_OFFERED(ai.models.length));
  modelHint.hidden = false;
  // One message about the model: once the check has said it is not listed,
  // the near one is offered by its button alone.
  modelNear.hidden = near === null;
  setText(modelNearText, near === null || ai.fieldChecks.model !== '' ? '' : T.MODEL_NEAR(typed, near));
  setText(useModelNear, near === null || ai.fieldChecks.model === '' ? T.USE_NEAR : T.USE_NEAR_NAMED(near));
  useModelNear.dataset.model = near || '';
}

export function render(page) {
  const state = page.state;
  const { form, ai, saving } = state;
  group.disabled = !state.load.loaded;
  aiSwitch.setAttribute('aria-checked', form.aiEnabled ? 'true' : 'false');
  aiSwitch.setAttribute('aria-disabled', saving ? 'true' : 'false');
  fields.hidden = !form.aiEnabled;
  offHint.hidden = form.aiEnabled;

  const anthropic = providerOf(form.provider) === 'anthropic';
  if (provider.value !== form.provider) provider.value = form.provider;
  provider.disabled = saving;
  apiUrl.input.placeholder = T.EXAMPLE + (anthropic ? T.ANTHROPIC_PLACEHOLDER : T.OPENAI_PLACEHOLDER);
  setText(apiUrlHint, T.API_URL_HINT(anthropic ? T.ANTHROPIC_ENDPOINT : T.OPENAI_ENDPOINT));
  model.placeholder = T.EXAMPLE + (anthropic ? T.ANTHROPIC_MODEL : T.OPENAI_MODEL);

  for (const [name, input] of [['apiUrl', apiUrl.input], ['apiKey', apiKey], ['model', model], ['aiTimeout', aiTimeout]]) {
    showValue(input, form[name]);
    input.readOnly = saving;
  }
  apiUrl.render(state);

  // The note at the address when its path belongs to the other form, with
  // the matching address a click away.
  const matching = formatFixOf(form);
  format.hidden = matching === null;
  setText(formatText, matching === null ? ''
    : T.FORMAT_MISMATCH(anthropic ? '/chat/completions' : '/messages', anthropic ? 'openai' : 'anthropic',
      anthropic ? 'anthropic' : 'openai'));
  setText(formatUrl, matching || '');

  renderKey(state);
  renderModels(page);
  for (const name of AI_FIELDS_CHECKED) showLine(checkLines[name], ai.fieldChecks[name]);

  testButton.disabled = ai.checking;
  stopButton.hidden = !ai.checking;
  stopButton.disabled = !ai.checking;
  showResult(result, ai.result);
  suggestion.hidden = !ai.suggestion;
  setText(suggestedUrl, ai.suggestion ? ai.suggestion.url : '');
  showLine(suggestionWarning, ai.suggestion ? ai.suggestion.warning : '');

  for (const button of [clearKey, clearKeyOff, useSuggestion, formatFix, useModelNear, ...modelOptions()]) {
    button.disabled = saving;
  }
  describeField(apiUrl.input, { errors: ['apiUrlError', 'apiUrlFormatText', 'apiUrlCheck'], hints: ['apiUrlHint'] });
  describeField(apiKey, { errors: ['apiKeyCheck'], hints: ['keyStoredText'] });
  describeField(model, { errors: ['modelCheck'], hints: ['modelNearText', 'modelHint'] });
  describeField(provider, { errors: ['providerCheck'], hints: ['providerHint'] });
}

function pickModel(page, id) {
  page.edited('model', id);
  model.focus();
}

// What a check's reply says about the fields, the address it suggests and
// the models it found, kept in the state; the first field at fault.
function takeReply(state, data) {
  let firstProblem = null;
  const formatNoted = formatFixOf(state.form) !== null;
  for (const p of Array.isArray(data.problems) ? data.problems : []) {
    if (!p || !AI_FIELDS_CHECKED.includes(p.field) || text(p.message) === '') continue;
    // The note on the other form's path already says this at the address.
    if (p.field === 'apiUrl' && formatNoted) {
      firstProblem = firstProblem || 'apiUrl';
      continue;
    }
    const line = state.ai.fieldChecks[p.field];
    state.ai.fieldChecks[p.field] = line === '' ? text(p.message) : line + ' ' + text(p.message);
    firstProblem = firstProblem || p.field;
  }
  const suggested = trim(text(data.suggestedApiUrl));
  if (suggested !== '' && suggested !== trim(state.form.apiUrl)) {
    // A plain-http address that leaves the local network carries the key in clear.
    state.ai.suggestion = { url: suggested, warning: trim(text(data.suggestionWarning)) };
  }
  if (Array.isArray(data.models)) {
    const ids = offeredModels(data.models, MAX_MODELS);
    if (ids.length > 0) state.ai.models = ids;
  }
  return firstProblem;
}

// Why the check cannot be sent as the form is, said at the key field.
function keyProblem(state) {
  if (!keyMissing(state)) return null;
  const moved = keyLeftBehind(state);
  const cleared = state.form.clearKey;
  return {
    result: moved ? null : cleared ? T.CHECK_KEY_CLEARED : T.CHECK_NEEDS_KEY,
    field: moved ? T.KEY_RETYPE : cleared ? T.CHECK_KEY_CLEARED : T.CHECK_NEEDS_KEY,
  };
}

// Checks the AI settings as the form has them; resolves when it has ended.
export async function check(page) {
  let stop = null;
  page.update((s) => {
    clearAiCheck(s);
    if (!apiUrl.check(s)) {
      stop = apiUrl.input;
    } else if (trim(s.form.apiUrl) === '') {
      s.ai.result = { good: false, message: T.CHECK_NEEDS_API_URL };
      stop = 'none';
    } else {
      const problem = keyProblem(s);
      if (problem) {
        if (problem.result) s.ai.result = { good: false, message: problem.result };
        s.ai.fieldChecks.apiKey = problem.field;
        stop = apiKey;
      }
    }
  });
  if (stop) {
    if (stop !== 'none') stop.focus();
    return;
  }
  const { form } = page.state;
  const limit = typedTimeout(form.aiTimeout);
  let firstProblem = null;
  await runCheck(page, {
    part: 'ai',
    button: testButton,
    url: TEST_AI_API,
    body: { ...aiSettings(form), ...(limit === undefined ? {} : { timeoutSeconds: limit }) },
    onReply: (s, data) => {
      firstProblem = takeReply(s, data);
      // Each problem is said once, under its field.
      const atFields = AI_FIELDS_CHECKED.some((name) => s.ai.fieldChecks[name] !== '');
      return !data.ok && atFields ? T.CHECK_PROBLEMS_AT_FIELDS : replyMessage(data);
    },
    limitS: aiCheckWaitSeconds(limit, CHECK_TIMEOUT_MS / 1000),
  });
  // The first field at fault takes focus unless the owner moved on meanwhile.
  const active = document.activeElement;
  if (firstProblem && (active === testButton || active === document.body)) inputs[firstProblem].focus();
  page.loadActivity();
}

export function bind(page) {
  apiUrl.bind(page);
  aiSwitch.addEventListener('click', () => {
    if (page.state.saving) return;
    page.edited('aiEnabled', !page.state.form.aiEnabled);
  });
  provider.addEventListener('change', () => page.edited('provider', provider.value));
  for (const button of [clearKey, clearKeyOff]) {
    button.addEventListener('click', () => page.edited('clearKey', !page.state.form.clearKey));
  }
  apiKeyToggle.addEventListener('click', () => page.update((s) => {
    s.reveal.apiKey = !s.reveal.apiKey;
  }));
  useSuggestion.addEventListener('click', () => {
    page.edited('apiUrl', suggestedUrl.textContent, { keepCheck: true });
    apiUrl.input.focus();
  });
  formatFix.addEventListener('click', () => {
    const matching = formatFixOf(page.state.form);
    if (matching === null) return;
    page.edited('apiUrl', matching, { keepCheck: true });
    apiUrl.input.focus();
  });
  useModelNear.addEventListener('click', () => {
    if (useModelNear.dataset.model) pickModel(page, useModelNear.dataset.model);
  });
  // Arrow keys move between the field and the listed models; Escape goes back.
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
  testButton.addEventListener('click', () => check(page));
  stopButton.addEventListener('click', () => {
    if (page.stops.ai) page.stops.ai();
  });
}
