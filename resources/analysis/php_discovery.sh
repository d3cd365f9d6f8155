printf 'user:%s\n' "$(id -un 2>/dev/null)"
o=$(stat -c %U . 2>/dev/null) || o=$(ls -ld . 2>/dev/null | awk '{print $3}')
printf 'owner:%s\n' "$o"
d=$(command -v php 2>/dev/null)
# A program that never answers is left out after 8 s where the server's timeout takes one of
# these forms (old BusyBox's wants -t: no limit there).
t=
for f in 'timeout -k 2 8' 'timeout 8'; do
  $f true >/dev/null 2>&1 && { t=$f; break; }
done
for p in ${d:+"$d"} /usr/bin/php /usr/bin/php[0-9]* /usr/local/bin/php /usr/local/bin/php[0-9]* \
    /opt/remi/php*/root/usr/bin/php /opt/cpanel/ea-php*/root/usr/bin/php /opt/plesk/php/*/bin/php \
    /opt/alt/php*/usr/bin/php /usr/local/lsws/lsphp*/bin/php /usr/local/php*/bin/php /opt/php*/bin/php \
    /opt/homebrew/opt/php*/bin/php /usr/local/opt/php*/bin/php; do
  [ -f "$p" ] && [ -x "$p" ] || continue
  case ${p##*/} in
    php|php[0-9]|php[0-9][0-9]|php[0-9].[0-9]|php[0-9].[0-9][0-9]|php[0-9][0-9][0-9]) ;;
    *) continue ;;
  esac
  v=$($t "$p" -r 'echo PHP_VERSION;' 2>/dev/null </dev/null) || continue
  r=$(readlink -f "$p" 2>/dev/null) || r=$p
  printf 'php:%s\t%s\t%s\n' "$p" "$v" "$r"
done
printf 'default:%s\n' "$d"
if [ -n "$o" ]; then
  for f in /etc/php/*/fpm/pool.d/*.conf /etc/opt/remi/php*/php-fpm.d/*.conf /opt/remi/php*/root/etc/php-fpm.d/*.conf \
      /opt/cpanel/ea-php*/root/etc/php-fpm.d/*.conf /opt/plesk/php/*/etc/php-fpm.d/*.conf /etc/php-fpm.d/*.conf; do
    [ -f "$f" ] || continue
    grep -Eq "^[[:space:]]*user[[:space:]]*=[[:space:]]*$o[[:space:]]*\$" "$f" 2>/dev/null && printf 'pool:%s\n' "$f"
  done
  h=$(getent passwd "$o" 2>/dev/null | cut -d: -f6)
  if [ -n "$h" ]; then
    for f in "$h"/fcgi-bin/php*.fcgi; do
      [ -f "$f" ] && printf 'fcgid:%s\n' "$f"
    done
  fi
fi
for f in .htaccess public/.htaccess; do
  [ -f "$f" ] || continue
  m=$(grep -Eoi 'x-httpd-(ea-|alt-)?php[0-9]+|php[0-9]+\.[0-9]+-fpm' "$f" 2>/dev/null | head -n 1)
  [ -n "$m" ] && printf 'handler:%s\n' "$m"
done
printf '@@FILES@@\n'
for f in composer.json vendor/composer/platform_check.php .php-version; do
  [ -f "$f" ] || continue
  s=$(wc -c < "$f" | tr -d ' ')
  [ "$s" -le 1048576 ] || continue
  printf '\001%s %s\n' "$s" "$f"
  head -c "$s" "$f"
done
exit 0
