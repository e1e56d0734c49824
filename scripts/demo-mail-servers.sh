# Sourced by scripts/run for the demonstration: start_demo_mail FOLDER BUILD starts a POP3 and
# submission server (dovecot) relaying to postfix's smtp-sink, all on free loopback ports with
# their configuration in FOLDER, and fills the demo mailbox with sample letters. It sets
# demo_mail_args (the program's mail arguments) and demo_mail_pids (to stop on exit). Without
# the servers installed it says so and leaves demo_mail_args empty: the mail window then shows
# the letters of the database and "Получить" reports the failed connection.
demo_mail_args=()
demo_mail_pids=()

demo_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

start_demo_mail() {
  local dir="$1" build="$2"
  local dovecot smtpsink
  dovecot="$(command -v dovecot || echo /usr/sbin/dovecot)"
  smtpsink="$(command -v smtp-sink || echo /usr/sbin/smtp-sink)"
  if [[ ! -x "$dovecot" || ! -x "$smtpsink" ]]; then
    echo "mail servers not installed (dovecot-pop3d, dovecot-submissiond, postfix): the demo runs without mail" >&2
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"/{run,state,dump,home/Maildir/new,home/Maildir/cur,home/Maildir/tmp}
  chmod 755 "$dir"
  local uid gid login internal sinkuser=()
  if [[ "$(id -u)" -eq 0 ]]; then
    uid="$(id -u nobody)"; gid="$(id -g nobody)"; login=dovenull; internal=dovecot; sinkuser=(-u nobody)
  else
    uid="$(id -u)"; gid="$(id -g)"; login="$(id -un)"; internal="$(id -un)"
  fi
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Velmora demo CA" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/srv.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/ext.cnf"
  openssl x509 -req -in "$dir/srv.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/cert.pem" -days 30 -extfile "$dir/ext.cnf" 2>/dev/null
  printf 'demo@apteka.local:{PLAIN}demo\n' >"$dir/passwd"
  "$build/tools/velmora-demo-mail" --maildir "$dir/home/Maildir/new"
  local pop3 submission sink
  pop3="$(demo_free_port)"; submission="$(demo_free_port)"; sink="$(demo_free_port)"
  cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
instance_name = velmora-demo-$pop3
protocols = pop3 submission
listen = 127.0.0.1
log_path = $dir/dovecot.log
ssl = yes
ssl_cert = <$dir/cert.pem
ssl_key = <$dir/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/home
}
mail_location = maildir:$dir/home/Maildir
first_valid_uid = 1
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    port = 0
  }
}
service submission-login {
  inet_listener submission {
    address = 127.0.0.1
    port = $submission
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
submission_relay_host = 127.0.0.1
submission_relay_port = $sink
submission_relay_trusted = yes
hostname = localhost
default_internal_user = $internal
default_login_user = $login
CONF
  if [[ "$(id -u)" -eq 0 ]]; then chown -R "$uid:$gid" "$dir/home" "$dir/dump"; fi
  "$smtpsink" "${sinkuser[@]}" -d "$dir/dump/sent-" "127.0.0.1:$sink" 10 >"$dir/smtp-sink.log" 2>&1 &
  demo_mail_pids+=($!)
  "$dovecot" -F -c "$dir/dovecot.conf" >"$dir/dovecot.out" 2>&1 &
  demo_mail_pids+=($!)
  demo_mail_args=("EMailServerAddress=localhost" "EMailUser=demo@apteka.local" "EMailPassword=demo"
    "EMailPop3Port=$pop3" "EMailSmtpPort=$submission" "EMailCAFile=$dir/ca.pem")
  echo "demo mail: POP3 localhost:$pop3 (STLS), submission localhost:$submission, user demo@apteka.local / demo;"
  echo "           letters sent land in $dir/dump"
}
