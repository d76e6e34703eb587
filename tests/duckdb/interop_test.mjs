// The columnar form against a real peer engine, DuckDB:
//   - DuckDB reads the file tavu-prof writes and computes each kernel's sample count and work in
//     SQL, equal to tavu-prof query;
//   - DuckDB writes the same columns with its own settings (codecs, tiny row groups that cut
//     tiles, BIGINT columns in another order, data pages of version 2 with DELTA encodings, texts
//     without dictionaries, nulls in the optional columns), and tavu-prof answers from each file
//     exactly as from the JSON file, and converts it back into the identical JSON;
//   - files DuckDB writes with a wrong value, rows out of tile order, or a null where a value is
//     required get the reader's one message.
//
//   node interop_test.mjs PATH/TO/tavu-prof SCRATCH_FOLDER
//
// Prints "N passed, M failed"; exits 1 on any failure.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const [tool, scratch] = process.argv.slice(2);
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const file = (name) => join(scratch, name);
const sql = (path) => `'${path.replaceAll("'", "''")}'`;
const tavu = (...args) => execFileSync(tool, args, { maxBuffer: 1 << 28 }).toString();

let passed = 0;
const failures = [];
function check(name, ok, detail = '') {
  if (ok) {
    passed += 1;
  } else {
    failures.push(name);
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ''}`);
  }
}

// A generated profile with every field in use, plus texts with NUL and non-ASCII bytes, an empty
// tile and a repeated tile number, written by the tool as JSON and converted to Parquet.
tavu('generate', '--tiles', '12', '--steps', '40', '--seed', '5', '-o', file('generated.json'));
const profile = JSON.parse(readFileSync(file('generated.json')));
profile.tiles[1].samples = [];
profile.tiles[3].physical_tile = profile.tiles[2].physical_tile;
profile.tiles[4].samples[0].kernel = 'k\u0000\u00e9\u{1F600}';
profile.tiles[4].samples[1].metadata = [['n\u0000', '\u00fc'], ['n\u0000', '']];
const json = file('profile.json');
spawnSync('sh', ['-c', 'cat > "$0"', json], { input: JSON.stringify(profile) });
tavu('convert', json, '-o', file('profile.parquet'));
const canonical = tavu('convert', json);

const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const connection = await instance.connect();
const rows = async (query) => (await connection.runAndReadAll(query)).getRowObjectsJson();

// 1. DuckDB reads the tool's file: per-kernel sample counts and work (sample lengths, wrapping at
//    2^32), against tavu-prof query on the shared clock (no crop), every group.
{
  const sqlGroups = await rows(`
    SELECT kernel, count(*) AS samples,
           sum(("end"::BIGINT - start::BIGINT + 4294967296) % 4294967296) AS work
    FROM read_parquet(${sql(file('profile.parquet'))}) GROUP BY kernel`);
  const query = JSON.parse(tavu('query', '--format', 'json', '--shared-clock', '--limit',
                                '1000000', file('profile.parquet')));
  const byName = new Map(query.groups.map((group) => [group.name, group]));
  check('DuckDB sees every kernel', sqlGroups.length === query.groups.length,
        `${sqlGroups.length} groups in SQL, ${query.groups.length} from the tool`);
  for (const group of sqlGroups) {
    const name = group.kernel === '' ? '(no kernel)' : group.kernel;
    const tool = byName.get(name);
    check(`DuckDB's count and work of kernel ${JSON.stringify(name)}`,
          tool && String(tool.sample_count) === group.samples &&
              String(tool.work_cycles) === group.work,
          JSON.stringify({ sql: group, tool }));
  }
  const kv = await rows(`SELECT decode(key) AS key FROM parquet_kv_metadata(${sql(file('profile.parquet'))})`);
  check('DuckDB sees the key-value metadata', kv.length === 3);
}

// 2. Files DuckDB writes with its own settings, read by the tool.
const kv = await rows(`SELECT decode(key) AS k, decode(value) AS v
                       FROM parquet_kv_metadata(${sql(file('profile.parquet'))})`);
const metadata = (entries) =>
  `KV_METADATA {${entries.map(({ k, v }) => `${sql(k)}: ${sql(v)}`).join(', ')}}`;
const source = `read_parquet(${sql(file('profile.parquet'))})`;
const nullable = `* REPLACE (NULLIF(kernel, '') AS kernel, NULLIF(operation, '') AS operation,
                  NULLIF(phase, 0) AS phase, NULLIF(event_cycles, 0) AS event_cycles,
                  CASE WHEN len(metadata) = 0 THEN NULL ELSE metadata END AS metadata,
                  CASE WHEN len(activities) = 0 THEN NULL ELSE activities END AS activities)`;
const bigint = `activities, metadata, event_cycles::BIGINT AS event_cycles, kernel, operation,
                epoch::BIGINT AS epoch, phase::BIGINT AS phase, local_index::BIGINT AS local_index,
                kind, "end"::BIGINT AS "end", start::BIGINT AS start,
                physical_tile::BIGINT AS physical_tile, tile::BIGINT AS tile`;
const variants = {
  zstd: ['*', 'COMPRESSION zstd'],
  snappy: ['*', 'COMPRESSION snappy'],
  'uncompressed, row groups of 3': ['*', 'COMPRESSION uncompressed, ROW_GROUP_SIZE 3'],
  'BIGINT columns in reverse order': [bigint, 'COMPRESSION zstd'],
  'page v2 (DELTA encodings)': ['*', 'COMPRESSION snappy, PARQUET_VERSION V2'],
  'page v2, texts without dictionaries': [
    '*', 'PARQUET_VERSION V2, STRING_DICTIONARY_PAGE_SIZE_LIMIT 1, ROW_GROUP_SIZE 7'],
  'nullable columns holding nulls': [nullable, 'COMPRESSION zstd, ROW_GROUP_SIZE 5'],
};
const questions = [
  ['query', '--format', 'json', '--samples', '5'],
  ['query', '--format', 'json', '--group-by', 'metadata', '--metadata-key', 'block'],
  ['exchange', '--format', 'json', '--steps'],
  ['phases', '--format', 'json', '--per-tile', '--limit', '0'],
];
const answers = questions.map((question) => tavu(...question, json));
for (const [name, [select, options]] of Object.entries(variants)) {
  const path = file(`${name.replace(/[^a-z0-9]+/g, '_')}.parquet`);
  await connection.run(`COPY (SELECT ${select} FROM ${source}) TO ${sql(path)}
                        (FORMAT parquet, ${options}, ${metadata(kv)})`);
  questions.forEach((question, index) => {
    check(`${question[0]} ${question.slice(3).join(' ')} from DuckDB's file (${name})`,
          tavu(...question, path) === answers[index]);
  });
  check(`DuckDB's file (${name}) converts back into the identical JSON`,
        tavu('convert', path) === canonical);
}

// 3. Bad files that DuckDB writes, each with its message.
const bad = [
  ['a value out of range', `* REPLACE (CASE WHEN tile = 2 AND local_index = 1
                                         THEN 4294967296 ELSE start::BIGINT END AS start)`, '',
   'row 41: tiles[2].samples[1].start: 4294967296 is out of range (0 to 4294967295)'],
  ['rows out of tile order', '*', 'ORDER BY tile DESC',
   'row 40: the rows are not in tile order: tile 10 after tile 11'],
  ['a null start', `* REPLACE (CASE WHEN tile = 0 AND local_index = 2 THEN NULL ELSE start END
                                AS start)`, '',
   'row 2: tiles[0].samples[2].start: null where a value is required'],
  ['a null in a metadata entry', `* REPLACE (CASE WHEN tile = 0 AND local_index = 3
       THEN [{'name': NULL, 'value': 'v'}] ELSE metadata END AS metadata)`, '',
   'row 3: tiles[0].samples[3].metadata[0][0]: null where a value is required'],
];
for (const [name, select, order, message] of bad) {
  const path = file(`bad_${name.replace(/[^a-z0-9]+/g, '_')}.parquet`);
  await connection.run(`COPY (SELECT ${select} FROM ${source} ${order}) TO ${sql(path)}
                        (FORMAT parquet, ROW_GROUP_SIZE 16, ${metadata(kv)})`);
  const run = spawnSync(tool, ['query', '--format', 'json', path]);
  const stderr = run.stderr.toString();
  check(`bad file: ${name}`, run.status === 1 && run.stdout.length === 0 &&
            stderr === `tavu-prof: ${path}: ${message}\n`, stderr.trim());
}

console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
