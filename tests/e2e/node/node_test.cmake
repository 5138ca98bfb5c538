# norvel_node_test(<name> <test file> [TIMEOUT s] [FILES file...] [ENVIRONMENT var=value...]): a
# Node test suite of the current folder, run by `node --test` against the real binaries. Its
# package.json, package-lock.json, the test, the files it imports or reads (FILES, paths relative
# to the folder) and the shared harness are copied to the build tree, where the test's imports
# find the packages; a fixture test installs the pinned packages first.
set(NORVEL_NODE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(norvel_node_test name test_file)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT;FILES" ${ARGN})
  set(node_dir ${CMAKE_CURRENT_BINARY_DIR}/node)
  foreach(file package.json package-lock.json ${test_file} ${ARG_FILES})
    configure_file(${file} ${node_dir}/${file} COPYONLY)
  endforeach()
  configure_file(${NORVEL_NODE_TEST_DIR}/harness.mjs ${node_dir}/harness.mjs COPYONLY)

  add_test(NAME ${name}_install COMMAND ${NORVEL_NODE_TEST_DIR}/install-packages ${node_dir})
  set_tests_properties(${name}_install PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 600)

  # One file at a time: a suite's tests share its server.
  add_test(NAME ${name}
    COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec --test-concurrency=1
            ${node_dir}/${test_file})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED ${name}
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "NORVEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${ARG_ENVIRONMENT}")
endfunction()
