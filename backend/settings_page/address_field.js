// An address field's own problem line, with "补上 http://" when only that is
// missing. Checked when the field loses focus and before a check or a save.
import { $, setText } from './dom.js';
import { addressProblem } from './rules.js';

// part: the state's section holding the problem ("music" or "ai").
export function addressField(name, part) {
  const input = $(name);
  const row = $(`${name}Problem`);
  const message = $(`${name}Error`);
  const fix = $(`${name}Fix`);

  // Checks the field and keeps the outcome; true when fine.
  function check(state) {
    state[part].problem = addressProblem(state.form[name]);
    return state[part].problem === null;
  }

  function render(state) {
    const problem = state[part].problem;
    setText(message, problem ? problem.message : '');
    row.hidden = !problem;
    fix.hidden = !(problem && problem.fix);
    fix.disabled = state.saving;
  }

  // Not when focus went to a button that checks it anyway (a message
  // appearing then would move the button away under the pointer).
  function bind(page) {
    input.addEventListener('blur', (event) => {
      if (page.checkingButtons().includes(event.relatedTarget)) return;
      if (!input.readOnly) page.update(check);
    });
    fix.addEventListener('click', () => {
      const problem = page.state[part].problem;
      if (!problem || !problem.fix) return;
      page.edited(name, problem.fix);
      input.focus();
    });
  }

  return { input, check, render, bind };
}
