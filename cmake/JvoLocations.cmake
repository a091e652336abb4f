# Where the system's files live once installed: one set of names for the install rules and for
# the locations header that support/ generates from them (jvo/Locations.h reads it). Relative
# folders are under CMAKE_INSTALL_PREFIX; the settings file and the card vendor's module are
# fixed system paths.
set(JVO_LOC_LIBDIR "lib/jvo")
set(JVO_LOC_BINDIR "bin")
set(JVO_LOC_DATADIR "share/jvo")
# The C headers of the exported interfaces.
set(JVO_LOC_INCLUDEDIR "include/jvo")
set(JVO_LOC_SETTINGS_FILE "/etc/jvo/jvo.Obelin.ini")
set(JVO_LOC_DEFAULT_CARD_MODULE "/usr/lib/pkcs11/libidprimepkcs11.so")
set(JVO_LOC_PIN_DIALOG_NAME "JVOPINDialog")
# The card state the copies of the token library in one process share (a private library).
set(JVO_LOC_CARD_STATE_NAME "jvocardstate")
set(JVO_LOC_CARD_MANAGER_NAME "Obelin")
set(JVO_LOC_PKCS11_ENGINE_FILE "engine_pkcs11.so")
# The native-messaging host's folder (its working directory when a browser starts it) and name.
set(JVO_LOC_HOST_DIR "lib/jvo/JVOFerrow")
set(JVO_LOC_HOST_NAME "JVOFerrowHost")
# The authority's public key that signs CMF certificate containers (PEM), in the data folder.
set(JVO_LOC_CMF_KEY_NAME "cmf-key.pem")
# The Java declarations of the PKI library's natives, in share/java.
set(JVO_LOC_PKI_JAR_NAME "jvo-pki.jar")
# The TrueType font of visible signature texts (Debian's fonts-freefont-ttf).
set(JVO_LOC_SIGNATURE_FONT "/usr/share/fonts/truetype/freefont/FreeSans.ttf")

# Debian's PKCS#11 engine (libengine-pkcs11-openssl): nothing of the product loads it; tests load
# it as other code of a process does.
find_package(PkgConfig REQUIRED)
pkg_get_variable(JVO_OPENSSL_ENGINES_DIR libcrypto enginesdir)
if(NOT JVO_OPENSSL_ENGINES_DIR)
  set(JVO_OPENSSL_ENGINES_DIR "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/engines-3")
endif()
set(JVO_SYSTEM_PKCS11_ENGINE "${JVO_OPENSSL_ENGINES_DIR}/pkcs11.so")
