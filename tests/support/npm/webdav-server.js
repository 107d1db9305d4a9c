// webdav-server (v2) over the folder argv[2], on 127.0.0.1 and a port the
// system picks. Prints "port N" once it listens; a line a request on stderr.
'use strict';
const { v2: webdav } = require('webdav-server');

const root = process.argv[2];
const server = new webdav.WebDAVServer({ hostname: '127.0.0.1', port: 0 });
server.afterRequest((ctx, next) => {
  console.error(`${ctx.request.method} ${ctx.request.url} ${ctx.response.statusCode}`);
  next();
});
server.setFileSystem('/', new webdav.PhysicalFileSystem(root), (ok) => {
  if (!ok) {
    console.error(`cannot serve ${root}`);
    process.exit(1);
  }
  server.start((http) => console.log(`port ${http.address().port}`));
});
