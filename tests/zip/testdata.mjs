// Where the sample archives, Keep exports and hostile HTML vectors are: $QH_TESTDATA,
// else the copy kept in tests/testdata. Tests that need them are skipped, saying so,
// when neither exists.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const candidates = [process.env.QH_TESTDATA, path.resolve(here, '../testdata')];
export const DATA = candidates.find((dir) => dir && existsSync(path.join(dir, 'zip/VERIFY.md'))) ?? null;
export const NO_DATA = DATA ? false : 'the test data was not found (set QH_TESTDATA)';
