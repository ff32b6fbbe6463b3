# The Linux package: the program, its desktop entry, the PNG icons of the bundle list in the
# hicolor theme and the package's copyright file and changelog, as a Debian package built by
# CPack (scripts/package.sh).

file(READ ${CMAKE_SOURCE_DIR}/config/identity.json VV_IDENTITY_JSON)
string(JSON VV_PRODUCT_NAME GET ${VV_IDENTITY_JSON} productName)
string(JSON VV_APP_VERSION GET ${VV_IDENTITY_JSON} version)
string(JSON VV_IDENTIFIER GET ${VV_IDENTITY_JSON} identifier)
string(JSON VV_PACKAGE_NAME GET ${VV_IDENTITY_JSON} package name)
string(JSON VV_AUTHORS GET ${VV_IDENTITY_JSON} package authors)
string(JSON VV_DESCRIPTION GET ${VV_IDENTITY_JSON} package description)

include(GNUInstallDirs)
install(TARGETS redavide-vevav RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry is named after the identifier, like the icon.
configure_file(${CMAKE_SOURCE_DIR}/config/linux/app.desktop.in ${VV_GEN_DIR}/${VV_IDENTIFIER}.desktop @ONLY)
install(FILES ${VV_GEN_DIR}/${VV_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: "NxN.png" goes to hicolor/NxN/apps, "NxN@2x.png" to hicolor/NxN@2/apps (the theme's
# scaled directory) and to hicolor/{2N}x{2N}/apps for desktops that do not scale. The .icns and
# .ico files of the list are for other platforms and stay out of the package.
file(READ ${CMAKE_SOURCE_DIR}/config/bundle.json VV_BUNDLE_JSON)
string(JSON VV_ICON_COUNT LENGTH ${VV_BUNDLE_JSON} icon)
math(EXPR VV_ICON_LAST "${VV_ICON_COUNT} - 1")
foreach(i RANGE ${VV_ICON_LAST})
  string(JSON icon GET ${VV_BUNDLE_JSON} icon ${i})
  get_filename_component(name ${icon} NAME)
  if(NOT name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
    continue()
  endif()
  set(w ${CMAKE_MATCH_1})
  set(h ${CMAKE_MATCH_2})
  set(dirs ${w}x${h})
  if(CMAKE_MATCH_3)
    math(EXPR w2 "${w} * 2")
    math(EXPR h2 "${h} * 2")
    set(dirs ${w}x${h}@2 ${w2}x${h2})
  endif()
  foreach(dir ${dirs})
    install(FILES ${CMAKE_SOURCE_DIR}/config/${icon}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${dir}/apps
      RENAME ${VV_IDENTIFIER}.png)
  endforeach()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VV_APP_VERSION})
set(CPACK_PACKAGE_VENDOR ${VV_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VV_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${VV_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian Policy asks for "Name <address>": a build setting, by default the maker's own address.
set(VV_PACKAGE_MAINTAINER "${VV_AUTHORS} <packages@velquora.com>" CACHE STRING
  "The package's Maintainer field, \"Name <address>\"")
if(NOT VV_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "VV_PACKAGE_MAINTAINER must read \"Name <address>\", not \"${VV_PACKAGE_MAINTAINER}\"")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VV_PACKAGE_MAINTAINER})

# The package's copyright file and changelog (Debian Policy 12.5 and 12.7); their dates are
# the configure time, or SOURCE_DATE_EPOCH for a reproducible build.
set(VV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VV_PACKAGE_NAME})
string(TIMESTAMP VV_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP VV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/config/linux/copyright.in ${VV_GEN_DIR}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/linux/changelog.in ${VV_GEN_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${VV_GEN_DIR}/changelog
  OUTPUT_FILE ${VV_GEN_DIR}/changelog.gz RESULT_VARIABLE vv_gzip_result)
if(NOT vv_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package's changelog")
endif()
install(FILES ${VV_GEN_DIR}/copyright ${VV_GEN_DIR}/changelog.gz DESTINATION ${VV_DOC_DIR})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary heads the Description field; this is the text below it, whose lines CPack
# indents by the one blank that Debian's control format asks for.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VV_PRODUCT_NAME} matches the WAV files of a recording session to the rows of
the session's CSV export and writes each row into its file as Broadcast Wave,
iXML, INFO, marker and cover-art chunks. It names the files after the UCS
convention, writes a Soundminer import list and files recordings into a UCS
category library.")
# Libraries from the program itself; beside them what it runs or reads: the trust store for
# HTTPS, xdg-open for links and folders, and the libraries it loads when first needed, which
# the library scan cannot see: libcurl (the first request), the ICU it was built with (text
# that is not ASCII), GIO (opening and revealing) and the compression libraries (a ZIP
# import); pkexec to update a package install.
string(REGEX MATCH "^[0-9]+" VV_ICU_MAJOR "${ICU_icu-uc_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ca-certificates, xdg-utils, libcurl4, libicu${VV_ICU_MAJOR}, libglib2.0-0, zlib1g, libbz2-1.0, liblzma5, libzstd1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
