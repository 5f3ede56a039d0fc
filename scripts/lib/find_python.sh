# Sourced by the sandbox and bench scripts: find_python prints the
# interpreter that imports moto (a non-interactive shell may not have pyenv's
# shims on its PATH), or calls the sourcing script's die.
find_python() {
  local candidates=(python3)
  local root
  root=$(pyenv root 2>/dev/null || true)
  [ -n "$root" ] && candidates+=("$root"/versions/*/bin/python3)
  candidates+=(/root/.pyenv/versions/*/bin/python3)
  for p in "${candidates[@]}"; do
    if [ -x "$(command -v "$p" 2>/dev/null || echo "$p")" ] && "$p" -c 'import moto, boto3' 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  die "no Python that imports moto (tried python3 on PATH and the pyenv versions)"
}
