#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
set -euo pipefail

packages=(
  # build
  build-essential
  cmake
  pkg-config
  libgtest-dev
  libgmock-dev
  # OpenSSL and text
  openssl
  libssl-dev
  libutfcpp-dev
  zlib1g-dev
  # whole-buffer DEFLATE: the PDF core compresses its streams with it (zlib inflates them)
  libdeflate-dev
  # the card: SoftHSM2 tokens, PKCS#11 header and tools
  softhsm2
  # OpenSSL's PKCS#11 engine: the product does not load it; tests load it as other code of a
  # process may
  libengine-pkcs11-openssl
  opensc
  gnutls-bin
  libp11-kit-dev
  # the card over OpenSC as a desktop has it: pcscd with vsmartcard's virtual reader driver, and a
  # CAC card emulated by libcacard (the tests build the small program that puts it in the reader);
  # the tests read pcscd's own view of the reader through the PC/SC client library
  pcscd
  vsmartcard-vpcd
  libcacard-dev
  libpcsclite-dev
  # p11-kit's proxy module (p11-kit-proxy.so), a card stack the tests sign through
  p11-kit-modules
  # a key in the machine's TPM: a software TPM 2.0 on a socket of the test, its access broker on
  # a private D-Bus session bus, the tpm2-pkcs11 module and tpm2_ptool that makes its tokens
  swtpm
  swtpm-tools
  tpm2-abrmd
  libtss2-tcti-tabrmd0
  libtpm2-pkcs11-1
  libtpm2-pkcs11-tools
  dbus-daemon
  # the tests' TPM: its readiness (tpm2_getrandom) and dictionary-attack settings
  tpm2-tools
  # test oracles and tools
  coreutils
  python3
  # the PKI library's JSON replies are read with jq; xxd turns hex into bytes
  jq
  xxd
  qpdf
  # incremental updates of signed files in the verification tests
  python3-pikepdf
  poppler-utils
  # certutil and pk12util: the NSS database pdfsig verifies with
  libnss3-tools
  libjsoncpp-dev
  # the native-messaging host's HTTP(S) client (libcurl over OpenSSL)
  libcurl4-openssl-dev
  # its library store: configuration XML, zip packages (deflate and bzip2), test packages
  libpugixml-dev
  libzip-dev
  zipcmp
  zipmerge
  ziptool
  libbz2-dev
  zip
  unzip
  # the plug-in's cookie tests save cookies with curl
  curl
  mupdf-tools
  # the native-messaging host: dynamic calls, and the browsers that start it in tests
  libffi-dev
  chromium
  firefox-esr
  # the PKI library's Java natives: JNI headers, javac and a JVM for their tests
  default-jdk-headless
  # visible signatures: fonts and images; fontconfig finds a font for each script of the text,
  # HarfBuzz shapes it and its subsetter embeds the glyphs drawn; ICU orders the text by the
  # Unicode bidirectional algorithm and breaks its lines (dictionaries for Thai, Lao, Khmer and
  # Myanmar)
  libfreetype-dev
  libfontconfig-dev
  libharfbuzz-dev
  libicu-dev
  libgif-dev
  libpng-dev
  libjpeg-dev
  # their tests: TrueType, CFF and Type 1 fonts, images made and read by ImageMagick
  fonts-freefont-ttf
  fonts-dejavu-core
  fonts-urw-base35
  # names in Japanese, Chinese (and CJK Extension B) and Korean: TrueType faces
  fonts-ipafont-gothic
  fonts-nanum
  fonts-wqy-zenhei
  # names in Arabic, Hebrew, Indic and South-East Asian scripts (Noto core), CJK from the CFF
  # collections of Debian's CJK desktops, emoji as outlines (Symbola) and as colour bitmaps; the
  # glyphs and positions HarfBuzz's own shaping gives for them (hb-shape), the visual order FriBidi
  # gives text (fribidi)
  fonts-noto-core
  fonts-noto-cjk
  fonts-symbola
  fonts-noto-color-emoji
  libharfbuzz-bin
  libfribidi-bin
  # what the windows show, read back from their screenshots: Latin and Hebrew text
  tesseract-ocr
  tesseract-ocr-eng
  tesseract-ocr-heb
  imagemagick
  # the PDF parser's fuzz target
  clang-14
  libclang-rt-14-dev
  libfaketime
  # the test kit notes the stacks of a command it kills after a time-out; tests attach it to a
  # process that signed with the card, and write its core
  gdb
  # HTTP proxy for the HTTP client's tests
  tinyproxy
  # the card manager: Qt, its translation tools, the user's NSS trust store
  qtbase5-dev
  qttools5-dev
  qttools5-dev-tools
  libnss3-dev
  # its Qt Quick documents, their font, the PIN-mode tests' screenshots
  qtdeclarative5-dev
  qml-module-qtquick-controls
  qml-module-qtquick-dialogs
  qml-module-qtquick-layouts
  qml-module-qtquick-window2
  qml-module-qtgraphicaleffects
  # the card manager's start-up benchmark shows a bare window with it (the qtchooser link alone
  # finds no Qt)
  qmlscene
  fonts-open-sans
  libqt5svg5
  # Qt's own texts in Czech and Slovak (standard dialogs, buttons)
  qttranslations5-l10n
  # the certificate XML description (libxml2's text writer) and its checker
  libxml2-dev
  libxml2-utils
  # the dialogs: Qt 5 Widgets; their tests run them under Xvfb, answered through xdotool
  qtbase5-dev
  xvfb
  xdotool
  # the tests close windows as a desktop does (a WM_DELETE_WINDOW message through Xlib)
  libx11-dev
  # a PDF saved under a locale whose decimal separator is a comma
  locales
  # the Debian package (scripts/package.sh) and its judges
  lintian
  desktop-file-utils
  fusefat
  exfat-fuse
  exfatprogs
  dosfstools
  acl
  attr
  e2fsprogs
  python3-fusepy
)

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# The locales the tests switch to (name and character set, as /etc/locale.gen writes them).
for entry in "cs_CZ.UTF-8 UTF-8" "de_DE.UTF-8 UTF-8" "de_DE ISO-8859-1"; do
  name=${entry% *}
  charset=${entry#* }
  # `locale -a` spells them de_DE.utf8, de_DE.iso88591.
  listed="${name%%.*}.$(echo "$charset" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  if ! locale -a 2>/dev/null | grep -qix "$listed"; then
    $SUDO sed -i "s/^# *\($name $charset\)\$/\1/" /etc/locale.gen
    grep -qx "$name $charset" /etc/locale.gen || echo "$name $charset" | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen
  fi
done
