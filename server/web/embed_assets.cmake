# Writes a C++ source that holds every file of the browser client as bytes, with its media type
# and entity tag, so the server carries the client in its binary and reads no files at run time.
#   cmake -DWEB_DIR=<web/> -DOUTPUT=<generated .cpp> -P embed_assets.cmake
# A file whose extension has no media type below fails the build rather than being served wrong.
cmake_minimum_required(VERSION 3.25)

# Text types get "; charset=utf-8" added (a ";" cannot stand in a CMake list).
set(media_types
  "html=text/html"
  "js=text/javascript"
  "mjs=text/javascript"
  "css=text/css"
  "json=application/json"
  "webmanifest=application/manifest+json"
  "png=image/png"
  "svg=image/svg+xml"
  "ico=image/x-icon"
  "txt=text/plain")

file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)

set(arrays "")
set(table "")
set(index 0)
foreach(relative IN LISTS files)
  # Tooling beside the served files (dot files, npm's manifest and lock, installed packages)
  # stays out of the binary.
  if(relative MATCHES "(^|/)\\." OR relative MATCHES "^(package\\.json|package-lock\\.json)$"
     OR relative MATCHES "(^|/)node_modules/")
    continue()
  endif()
  get_filename_component(extension "${relative}" LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  string(TOLOWER "${extension}" extension)
  set(type "")
  foreach(entry IN LISTS media_types)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} key)
    if(key STREQUAL extension)
      math(EXPR start "${equals} + 1")
      string(SUBSTRING "${entry}" ${start} -1 type)
    endif()
  endforeach()
  if(type STREQUAL "")
    message(FATAL_ERROR "web/${relative}: no media type for extension \"${extension}\"")
  endif()
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()

  file(READ "${WEB_DIR}/${relative}" hex HEX)
  file(SHA256 "${WEB_DIR}/${relative}" digest)
  string(SUBSTRING "${digest}" 0 32 digest)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 24 bytes to a line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  # A terminating zero keeps an empty file's array legal; it is not part of the file.
  string(APPEND arrays "// web/${relative}\nconstexpr unsigned char kBytes${index}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND table "    {\"/${relative}\", \"${type}\", \"\\\"${digest}\\\"\",\n     std::string_view(reinterpret_cast<const char*>(kBytes${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from web/ by server/web/embed_assets.cmake; do not edit.
#include \"server/web/assets.hpp\"

namespace norvel::web {

namespace {

${arrays}const Asset kAssets[] = {
${table}};

}  // namespace

std::span<const Asset> assets() {
  return kAssets;
}

}  // namespace norvel::web
")

# Rewritten only when it changes, so an unchanged client compiles nothing again.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL source)
  file(WRITE "${OUTPUT}" "${source}")
endif()
