// Small helpers the sections render with.

export const $ = (id) => document.getElementById(id);

export function setText(el, value) {
  if (el.textContent !== value) el.textContent = value;
}

// Shows a line with its text, or hides it when there is none.
export function showLine(el, value) {
  setText(el, value);
  el.hidden = value === '';
}

// A check's outcome: green when good, red when not, plain while neither.
export function showResult(el, result) {
  setText(el, result.message);
  el.classList.toggle('good', result.good === true);
  el.classList.toggle('bad', result.good === false);
}

// An input shows the state's value; a value the owner is typing is the
// state's already, so this writes only what changed elsewhere.
export function showValue(input, value) {
  if (input.value !== value) input.value = value;
}

// Shown unless hidden itself or in a hidden row of its own (a hidden section
// still describes its fields).
const isShown = (el) =>
  el !== null && el.textContent !== '' && !el.hidden &&
  !(el.parentElement.classList.contains('inline-actions') && el.parentElement.hidden);

// Names the field's texts that are shown in aria-describedby, errors before
// hints, and marks it invalid while one of its errors is shown.
export function describeField(input, { errors, hints }) {
  const shownErrors = errors.filter((id) => isShown($(id)));
  const ids = [...shownErrors, ...hints.filter((id) => isShown($(id)))];
  if (ids.length > 0) input.setAttribute('aria-describedby', ids.join(' '));
  else input.removeAttribute('aria-describedby');
  if (shownErrors.length > 0) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}
