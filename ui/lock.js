// The app lock screen.
import { $, closeDialogs } from './dom.js';
import { native } from './rpc.js';

/**
 * Shows the lock screen; resolves once the right PIN was entered.
 * @returns {Promise<void>}
 */
export function askUnlock() {
  const form = $('lock');
  const pin = /** @type {HTMLInputElement} */ ($('lock-pin'));
  closeDialogs();
  form.hidden = false;
  pin.value = '';
  $('lock-error').textContent = '';
  pin.focus();
  return new Promise((resolve) => {
    /** @param {Event} e */
    const submit = async (e) => {
      e.preventDefault();
      const ok = await native('lock_check', { pin: pin.value }).then((v) => !!v, () => false);
      if (!ok) {
        pin.value = '';
        $('lock-error').textContent = 'Wrong PIN.';
        return;
      }
      form.removeEventListener('submit', submit);
      form.hidden = true;
      resolve();
    };
    form.addEventListener('submit', submit);
  });
}
