// The AI section: the switch, the provider's form, address, key, model and
// time limit, the connection check and what it found.
import { addressField } from './address_field.js';
import { runCheck, replyMessage } from './checks.js';
import { $, describeField, setText, showLine, showResult, showValue } from './dom.js';
import { CHECK_TIMEOUT_MS, PROVIDER_PRESETS, TEST_AI_API, request } from './requests.js';
import {
  aiCheckWaitSeconds, aiSettings, closestModel, endpointForForm, keyOptionalFor, keySlip, modelsToShow, offeredModels,
  presetAddress, presetForAddress, providerOf, text, timeoutProblem, trim, typedTimeout,
} from './rules.js';
import { AI_FIELDS_CHECKED, clearAiCheck, keyLeftBehind, keyMissing } from './state.js';
import * as T from './texts.js';

const MAX_MODELS = 1000;

const group = $('aiGroup');
const aiSwitch = $('aiEnabled');
const fields = $('aiFields');
const offHint = $('aiOffHint');
const provider = $('provider');
const providerHint = $('providerHint');
const preset = $('preset');
const presetNote = $('presetNote');
const apiUrl = addressField('apiUrl', 'ai');
const apiUrlHint = $('apiUrlHint');
const format = $('apiUrlFormat');
const formatText = $('apiUrlFormatText');
const formatUrl = $('apiUrlFormatUrl');
const formatOffer = $('apiUrlFormatOffer');
const formatLead = $('apiUrlFormatLead');
const formatFix = $('apiUrlFormatFix');
const apiKey = $('apiKey');
const apiKeyToggle = $('apiKeyToggle');
const apiKeyRequired = $('apiKeyRequired');
const apiKeyHint = $('apiKeyHint');
const slip = $('apiKeySlip');
const slipText = $('apiKeySlipText');
const slipFix = $('apiKeySlipFix');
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
const aiTimeoutCheck = $('aiTimeoutCheck');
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

// The note at the address when its path is the other form's: the address
// in the chosen form (a known provider's own, else the path swapped), or
// the format to go back to when the provider has none in the chosen one.
function formatNoteOf(state) {
  const { form } = state;
  const chosen = providerOf(form.provider);
  const swapped = endpointForForm(form.apiUrl, chosen);
  if (swapped === null) return null;
  const other = chosen === 'anthropic' ? 'openai' : 'anthropic';
  const known = presetForAddress(form.apiUrl, state.presets);
  if (!known) return { url: swapped, lead: T.FORMAT_MISMATCH_LEAD, other };
  const own = presetAddress(known, chosen);
  if (own === '') return { url: null, text: T.FORMAT_NOT_OFFERED(known.name, chosen, other), other };
  return { url: own, lead: T.FORMAT_SWITCH_ADDRESS(known.name, chosen), other };
}
const formatFixOf = (state) => {
  const note = formatNoteOf(state);
  return note ? note.url : null;
};

// The preset the address belongs to: chosen, or recognised by its host or
// its very address (the local ones have no host of their own).
function presetOf(state) {
  const { form, presets, ai } = state;
  const typed = trim(form.apiUrl);
  const exact = presets.find((p) => typed !== '' && Object.values(p.addresses || {}).includes(typed));
  const known = exact || presetForAddress(typed, presets);
  if (known) return known;
  // A local or catch-all preset has no domain of its own: it stays chosen
  // while its address is edited (localhost for the machine's own address).
  return presets.find((p) => p.id === ai.preset && (p.hosts || []).length === 0) || null;
}

// The key field's slip, and the wait time's problem: checked before a check
// and a save, like the address fields.
export const keyField = {
  input: apiKey,
  check: (state) => keySlip(state.form.apiKey) === null,
};
export const timeoutField = {
  input: aiTimeout,
  check: (state) => timeoutProblem(state.form.aiTimeout) === null,
};

// The key's hints follow the format, the address, what is stored and what
// is typed.
function storedKeyText(state) {
  const { form, stored } = state;
  if (form.clearKey) return T.KEY_WILL_CLEAR_AI_ON;
  if (keyLeftBehind(state)) {
    if (form.apiKey !== '') return T.KEY_MOVED_REPLACED;
    return keyOptionalFor(form.apiUrl) ? T.KEY_MOVED_LOCAL : T.KEY_MOVED;
  }
  return T.KEY_STORED_LAST_FOUR(stored.apiKeyLastFour) + (form.apiKey !== '' ? T.KEY_REPLACING : T.KEY_KEPT_TAIL);
}

function renderKey(state) {
  const { form, stored } = state;
  const kept = stored.apiKeySet && !form.clearKey && !keyLeftBehind(state);
  const optional = keyOptionalFor(form.apiUrl);
  keyStored.hidden = !stored.apiKeySet;
  setText(keyStoredText, storedKeyText(state));
  setText(clearKey, form.clearKey ? T.KEEP_KEY : T.CLEAR_KEY);
  keyStoredOff.hidden = !stored.apiKeySet || form.aiEnabled;
  setText(keyStoredOffText, form.clearKey ? T.KEY_WILL_CLEAR : T.KEY_KEPT_AI_OFF);
  setText(clearKeyOff, form.clearKey ? T.KEEP_KEY : T.CLEAR_KEY);
  apiKeyRequired.hidden = kept || optional;
  const anthropic = providerOf(form.provider) === 'anthropic';
  apiKey.placeholder = kept ? T.KEY_PLACEHOLDER_KEPT : optional ? T.KEY_PLACEHOLDER_OPTIONAL
    : anthropic ? T.KEY_PLACEHOLDER_ANTHROPIC : T.KEY_PLACEHOLDER_OPENAI;
  showLine(apiKeyHint, optional && !kept && form.apiKey === '' ? T.KEY_OPTIONAL_LOCAL : '');
  const found = keySlip(form.apiKey);
  slip.hidden = found === null;
  setText(slipText, found ? found.message : '');
  slipFix.hidden = !(found && found.fix !== undefined);
  setText(slipFix, found && found.fixLabel ? found.fixLabel : '');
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

  renderPresets(state);
  const chosenPreset = presetOf(state);
  if (preset.value !== (chosenPreset ? chosenPreset.id : '')) preset.value = chosenPreset ? chosenPreset.id : '';
  preset.disabled = saving;
  showLine(presetNote, chosenPreset ? text(chosenPreset.note) : '');

  const anthropic = providerOf(form.provider) === 'anthropic';
  if (provider.value !== form.provider) provider.value = form.provider;
  provider.disabled = saving;
  setText(providerHint, anthropic ? T.PROVIDER_HINT_ANTHROPIC : T.PROVIDER_HINT_OPENAI);
  apiUrl.input.placeholder = T.EXAMPLE + (anthropic ? T.ANTHROPIC_PLACEHOLDER : T.OPENAI_PLACEHOLDER);
  setText(apiUrlHint, T.API_URL_HINT(anthropic ? T.ANTHROPIC_ENDPOINT : T.OPENAI_ENDPOINT));
  const presetModel = chosenPreset && presetAddress(chosenPreset, providerOf(form.provider)) !== ''
    ? text(chosenPreset.model) : '';
  model.placeholder = T.EXAMPLE + (presetModel || (anthropic ? T.ANTHROPIC_MODEL : T.OPENAI_MODEL));

  for (const [name, input] of [['apiUrl', apiUrl.input], ['apiKey', apiKey], ['model', model], ['aiTimeout', aiTimeout]]) {
    showValue(input, form[name]);
    input.readOnly = saving;
  }
  apiUrl.render(state);

  // The note at the address when its path belongs to the other form, with
  // the matching address a click away.
  const note = formatNoteOf(state);
  format.hidden = note === null;
  setText(formatText, note === null ? ''
    : note.text || T.FORMAT_MISMATCH(anthropic ? '/chat/completions' : '/messages', note.other,
      anthropic ? 'anthropic' : 'openai'));
  formatOffer.hidden = !(note && note.url);
  formatFix.hidden = !(note && note.url);
  setText(formatLead, note && note.lead ? note.lead : T.FORMAT_MISMATCH_LEAD);
  setText(formatUrl, note && note.url ? note.url : '');
  showLine(aiTimeoutCheck, timeoutProblem(form.aiTimeout) || '');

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

  for (const button of [clearKey, clearKeyOff, useSuggestion, formatFix, useModelNear, slipFix, ...modelOptions()]) {
    button.disabled = saving;
  }
  describeField(apiUrl.input, { errors: ['apiUrlError', 'apiUrlFormatText', 'apiUrlCheck'], hints: ['apiUrlHint'] });
  describeField(apiKey, { errors: ['apiKeySlipText', 'apiKeyCheck'], hints: ['keyStoredText', 'apiKeyHint'] });
  describeField(aiTimeout, { errors: ['aiTimeoutCheck'], hints: ['aiTimeoutHint'] });
  describeField(model, { errors: ['modelCheck'], hints: ['modelNearText', 'modelHint'] });
  describeField(provider, { errors: ['providerCheck'], hints: ['providerHint'] });
}

// The preset choice lists the presets once they have come.
function renderPresets(state) {
  if (preset.options.length > 1 || state.presets.length === 0) return;
  for (const p of state.presets) {
    const option = document.createElement('option');
    option.value = p.id;
    option.textContent = p.name;
    preset.append(option);
  }
}

// A preset fills the format and the address; both stay editable. The catch-all
// keeps an address typed by hand and clears one of another preset.
function choosePreset(page, id) {
  const chosen = page.state.presets.find((p) => p.id === id);
  page.update((s) => {
    s.ai.preset = id;
  });
  if (!chosen) return;
  const form = providerOf(chosen.format);
  if (page.state.form.provider !== form) page.edited('provider', form);
  const address = presetAddress(chosen, form);
  const typed = trim(page.state.form.apiUrl);
  const ofAPreset = page.state.presets.some((p) => Object.values(p.addresses || {}).includes(typed));
  if (address !== '' || ofAPreset) page.edited('apiUrl', address);
}

async function loadPresets(page) {
  try {
    const { res, data } = await request(PROVIDER_PRESETS, { headers: { Accept: 'application/json' } }, CHECK_TIMEOUT_MS);
    if (!res.ok || !data || !Array.isArray(data.presets)) return;
    const presets = data.presets.filter((p) => p && typeof p.id === 'string' && typeof p.name === 'string');
    page.update((s) => {
      s.presets = presets;
    });
  } catch {
    // Without presets the fields are typed by hand, as before.
  }
}

function pickModel(page, id) {
  page.edited('model', id);
  model.focus();
}

// What a check's reply says about the fields, the address it suggests and
// the models it found, kept in the state; the first field at fault.
function takeReply(state, data) {
  let firstProblem = null;
  const formatNoted = formatNoteOf(state) !== null;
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
  // The note on the other form's path may offer the same address already.
  if (suggested !== '' && suggested !== trim(state.form.apiUrl) && suggested !== formatFixOf(state)) {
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
  const found = keySlip(state.form.apiKey);
  if (found) return { result: null, field: '' };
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
      } else if (timeoutProblem(s.form.aiTimeout) !== null) {
        stop = aiTimeout;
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
  preset.addEventListener('change', () => choosePreset(page, preset.value));
  slipFix.addEventListener('click', () => {
    const found = keySlip(page.state.form.apiKey);
    if (!found || found.fix === undefined) return;
    page.edited('apiKey', found.fix);
    apiKey.focus();
  });
  loadPresets(page);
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
    const matching = formatFixOf(page.state);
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
