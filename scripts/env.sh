# Sourced by the other scripts: headless Qt, and WebEngine's sandbox off when running as root.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox}"
fi
JOBS="${JOBS:-$(nproc)}"
