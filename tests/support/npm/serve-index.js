// connect with serve-static and serve-index (express's directory pages) over
// the folder argv[2], on 127.0.0.1 and a port the system picks. Prints
// "port N" once it listens; a line a request on stderr.
'use strict';
const connect = require('connect');
const serveIndex = require('serve-index');
const serveStatic = require('serve-static');

const root = process.argv[2];
const app = connect();
app.use((req, res, next) => {
  res.on('finish', () => console.error(`${req.method} ${req.url} ${res.statusCode}`));
  next();
});
app.use(serveStatic(root, { dotfiles: 'allow', index: false }));
app.use(serveIndex(root, { hidden: true, icons: true, view: 'details' }));
const server = app.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
