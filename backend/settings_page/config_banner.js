// A config file that cannot be used, first thing on the page: what is wrong
// with it, what it does now, and the one action that repairs it (saving the
// form, which holds what could be read from it, after the owner confirms;
// the original is kept aside).
import { $, setText } from './dom.js';

const banner = $('configBanner');
const problem = $('fileProblem');
const repair = $('repair');

export function render(state) {
  const { stored, load, saving } = state;
  const shown = stored.configProblem !== '';
  banner.classList.toggle('open', shown);
  setText(problem, stored.configProblem);
  repair.hidden = !shown || !stored.canWrite;
  repair.disabled = !load.loaded || saving;
}

export function bind(page) {
  repair.addEventListener('click', () => page.save());
}
