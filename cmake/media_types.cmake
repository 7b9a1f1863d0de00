# Generates the extension-to-media-type table from the mime-db version pinned in package-lock.json.
find_program(PORTWRIGHT_NODE node REQUIRED)
find_program(PORTWRIGHT_NPM npm REQUIRED)

set(MIME_DB_JSON ${PROJECT_SOURCE_DIR}/node_modules/mime-db/db.json)
set(MIME_DB_STAMP ${CMAKE_BINARY_DIR}/generated/npm_ci.stamp)
set(MEDIA_TYPE_TABLE ${CMAKE_BINARY_DIR}/generated/media_type_table.cpp)

# db.json as a byproduct makes Ninja run npm ci again when node_modules has been removed.
add_custom_command(
  OUTPUT ${MIME_DB_STAMP}
  BYPRODUCTS ${MIME_DB_JSON}
  COMMAND ${PORTWRIGHT_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${MIME_DB_STAMP}
  DEPENDS ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Installing the pinned mime-db"
  VERBATIM)

add_custom_command(
  OUTPUT ${MEDIA_TYPE_TABLE}
  COMMAND ${PORTWRIGHT_NODE} ${PROJECT_SOURCE_DIR}/scripts/media-types.mjs ${MEDIA_TYPE_TABLE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/media-types.mjs ${MIME_DB_STAMP} ${MIME_DB_JSON}
  COMMENT "Generating the media type table"
  VERBATIM)

target_sources(portwright_core PRIVATE ${MEDIA_TYPE_TABLE})
