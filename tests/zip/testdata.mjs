// Where the shared sample archives and Keep exports are: $QH_TESTDATA, else the
// team's shared folder beside the checkout. Tests that need them are skipped,
// saying so, when neither exists.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const candidates = [process.env.QH_TESTDATA, path.resolve(here, '../../../shared/testdata'), '/work/shared/testdata'];
export const DATA = candidates.find((dir) => dir && existsSync(path.join(dir, 'zip/VERIFY.md'))) ?? null;
export const NO_DATA = DATA ? false : 'the shared test data was not found (set QH_TESTDATA)';
