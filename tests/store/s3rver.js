// Starts the local S3 store of the tests: s3rver on 127.0.0.1 with a port of
// the system's choice, the bucket "files", every signature checked. Prints
// "port N" once it listens.
//
//   node s3rver.js DATA_DIRECTORY
'use strict';

const S3rver = require('@20minutes/s3rver');

(async () => {
  const server = new S3rver({
    directory: process.argv[2],
    address: '127.0.0.1',
    port: 0,
    silent: true,
    vhostBuckets: false,
    configureBuckets: [{ name: 'files', configs: [] }],
  });
  const { port } = await server.run();
  console.log(`port ${port}`);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
