# The built-in configuration: contextgen turns this folder's JSON files into constant tables,
# and build_app_context builds the AppContext from them.
#
# corvale_add_context(TARGET <name> SERVICE_URL <url> UPDATE_ENDPOINT <url> UPDATE_PUBKEY <b64>)
# adds a static library with build_app_context and context_thread_main for these values.

set(CORVALE_CONTEXT_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(corvale_context_builder STATIC ${CORVALE_CONTEXT_DIR}/context_builder.cpp)
corvale_target_defaults(corvale_context_builder)
target_link_libraries(corvale_context_builder PUBLIC webshell_acl webshell_semver corvale_assets
                                                     nlohmann_json::nlohmann_json)

function(corvale_add_context)
  cmake_parse_arguments(C "" "TARGET;SERVICE_URL;UPDATE_ENDPOINT;UPDATE_PUBKEY" "" ${ARGN})
  foreach(arg TARGET SERVICE_URL UPDATE_ENDPOINT UPDATE_PUBKEY)
    if(NOT C_${arg})
      message(FATAL_ERROR "corvale_add_context: ${arg} is required")
    endif()
  endforeach()
  file(GLOB data_files CONFIGURE_DEPENDS ${CORVALE_CONTEXT_DIR}/*.json
       ${CORVALE_CONTEXT_DIR}/capabilities/*.json ${CORVALE_CONTEXT_DIR}/permissions/*.json
       ${CORVALE_CONTEXT_DIR}/icons/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${C_TARGET}_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND contextgen --context-dir ${CORVALE_CONTEXT_DIR} --service-url ${C_SERVICE_URL}
            --update-endpoint ${C_UPDATE_ENDPOINT} --update-pubkey ${C_UPDATE_PUBKEY}
            --output ${out}
    DEPENDS contextgen ${data_files}
    COMMENT "Generating the application context ${C_TARGET}"
    VERBATIM)
  add_library(${C_TARGET} STATIC ${CORVALE_CONTEXT_DIR}/app_context.cpp ${out})
  corvale_target_defaults(${C_TARGET})
  target_link_libraries(${C_TARGET} PUBLIC corvale_context_builder)
endfunction()

corvale_add_context(TARGET corvale_context SERVICE_URL ${CORVALE_SERVICE_URL}
                    UPDATE_ENDPOINT ${CORVALE_UPDATE_ENDPOINT} UPDATE_PUBKEY ${CORVALE_UPDATE_PUBKEY})

# Test builds trust the test key pair under tests/fixtures.
set(test_pubkey_file ${PROJECT_SOURCE_DIR}/tests/fixtures/update/test-pubkey.b64)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test_pubkey_file})
file(READ ${test_pubkey_file} test_pubkey)
string(STRIP "${test_pubkey}" test_pubkey)
corvale_add_context(TARGET corvale_context_test SERVICE_URL ${CORVALE_TEST_SERVICE_URL}
                    UPDATE_ENDPOINT ${CORVALE_TEST_UPDATE_ENDPOINT} UPDATE_PUBKEY ${test_pubkey})
