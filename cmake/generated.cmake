# Sources generated at build time into ${VV_GEN_DIR}.

# The UCS category tables, from the category list in data/ucs/.
set(VV_UCS_TABLES ${VV_GEN_DIR}/ucs_tables.cpp)
add_custom_command(
  OUTPUT ${VV_UCS_TABLES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_ucs.py
          ${CMAKE_SOURCE_DIR}/data/ucs/catids.csv ${CMAKE_SOURCE_DIR}/data/ucs/short_codes.csv
          ${VV_UCS_TABLES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_ucs.py
          ${CMAKE_SOURCE_DIR}/data/ucs/catids.csv ${CMAKE_SOURCE_DIR}/data/ucs/short_codes.csv
  COMMENT "Generating the UCS category tables"
  VERBATIM)
target_sources(vv_engine PRIVATE ${VV_UCS_TABLES})
