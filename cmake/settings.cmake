# Build settings: CMake cache variables that the program reads through support::settings::get,
# each overridable at run time by the environment variable of the same name. Secrets (OAuth
# client credentials) have no default: supply them with -D at configure time or in the
# environment; they are written only into the build tree, never into the sources.
set(VV_SETTING_NAMES "")
macro(vv_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
  list(APPEND VV_SETTING_NAMES ${name})
endmacro()

vv_setting(VV_HTTP_EXTRA_CA_FILE "" "PEM file whose certificates HTTPS trusts beside the system store (tests)")

# Cloud providers: client credentials (no defaults) and base addresses (the real services).
vv_setting(VV_GOOGLE_CLIENT_ID "" "Google OAuth client id of the desktop client")
vv_setting(VV_GOOGLE_CLIENT_SECRET "" "Google OAuth client secret of the desktop client")
vv_setting(VV_DROPBOX_APP_KEY "" "Dropbox app key")
vv_setting(VV_GOOGLE_AUTH_URL "https://accounts.google.com" "Google OAuth authorization host")
vv_setting(VV_GOOGLE_TOKEN_URL "https://oauth2.googleapis.com" "Google OAuth token host")
vv_setting(VV_GOOGLE_API_URL "https://www.googleapis.com" "Google Drive API host")
vv_setting(VV_DROPBOX_AUTH_URL "https://www.dropbox.com" "Dropbox OAuth authorization host")
vv_setting(VV_DROPBOX_API_URL "https://api.dropboxapi.com" "Dropbox API host (OAuth token endpoint)")
vv_setting(VV_DROPBOX_CONTENT_URL "https://content.dropboxapi.com" "Dropbox content host (downloads)")

# Writes the table only when it changed, so a reconfigure does not rebuild for nothing.
function(vv_write_settings out)
  set(body "")
  foreach(name ${VV_SETTING_NAMES})
    string(APPEND body "{\"${name}\", R\"vvsetting(${${name}})vvsetting\"},\n")
  endforeach()
  file(WRITE ${out}.new "${body}")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
endfunction()
