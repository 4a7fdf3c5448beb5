// The program's window as the X server sees it: giving its focus to another
// window and back, and hiding it, through xdotool, as a desktop would. These
// change the window's real state; nothing in the page is overridden.
import { execFileSync, spawn } from 'node:child_process';
import { until } from './webdriver.mjs';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** The X id of the program's window (shown). */
export function programWindow() {
  const ids = xdotool('search', '--onlyvisible', '--name', '^Quillhaven$').split('\n').filter(Boolean);
  if (!ids.length) throw new Error('no Quillhaven window on the display');
  return ids[ids.length - 1];
}

/** Gives the keyboard focus to the window `id`. */
export function focusWindow(id) {
  xdotool('windowfocus', '--sync', id);
}

/**
 * Another application's window on the same display (xev's), to take the focus.
 * Resolves to { id, focus(), close() }.
 */
export async function otherWindow() {
  const name = `qh-elsewhere-${process.pid}`;
  const proc = spawn('xev', ['-name', name, '-geometry', '200x150+1000+600'], { stdio: 'ignore' });
  const id = await until(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', name).split('\n')[0];
    } catch {
      return null;
    }
  }, 10000, 'the other window');
  return {
    id,
    focus: () => focusWindow(id),
    close: () => proc.kill(),
  };
}

/** Takes the window off the screen (as minimising does) and puts it back. */
export const hideWindow = (id) => xdotool('windowunmap', '--sync', id);
export const showWindow = (id) => xdotool('windowmap', '--sync', id);
