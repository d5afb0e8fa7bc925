# Sourced: sets vexlo_cache_root, the folder that keeps what is built once per machine and user
# (the target dependencies, the clean Wine prefix, the 32-bit emulator): $VEXLO_DEPS_CACHE when
# set; else /var/cache/vexlo-deps for root, and the user's own cache folder for anyone else, which
# needs no sudo to write and which Wine accepts (it refuses a prefix that another user owns).
if [ -n "${VEXLO_DEPS_CACHE:-}" ]; then
  vexlo_cache_root=$VEXLO_DEPS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  vexlo_cache_root=/var/cache/vexlo-deps
else
  vexlo_cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-deps
fi
