# Pieces the bench scripts share: sourced, not run.

# A TCP port on 127.0.0.1 that nothing listens on.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Writes WORK/nginx.conf: nginx with the WebDAV module, one worker, its pid,
# log and temporary files in WORK, no access log, connections kept for as
# many requests as a run makes, and the server blocks SERVERS (text) in its
# http block. As root it runs as root, to read the bench's own files.
bench_nginx_conf() {  # WORK SERVERS
  local work=$1 servers=$2 user=""
  [ "$(id -u)" = 0 ] && user="user root root;"
  mkdir -p "$work/temp"
  cat >"$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
$user
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/temp; proxy_temp_path $work/temp; fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp; scgi_temp_path $work/temp;
  keepalive_requests 100000;
$servers
}
CONF
}

# The median of the numbers on standard input, one a line.
bench_median() {
  local values
  values=$(sort -g)
  sed -n "$(( ($(wc -l <<<"$values") + 1) / 2 ))p" <<<"$values"
}

# WORK/SET.curl: a curl config that fetches every file below WORK/SET from
# BASE/SET/ into WORK/dest, making the folders.
bench_curl_config() {  # WORK BASE SET
  (cd "$1/$3" && find . -type f | sort | sed "s|^\./\(.*\)|url = \"$2/$3/\1\"\noutput = \"$1/dest/\1\"|") >"$1/$3.curl"
  echo "create-dirs" >>"$1/$3.curl"
}
