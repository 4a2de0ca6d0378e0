# CTest wiring of the web-service stand-in, included from the root CMakeLists.txt after the
# test programs are declared. One server runs for the whole test run: a set-up test starts
# it, a clean-up test stops it, and every test of the suites below requires that fixture and
# finds the server's port in the file named by VANTREL_WEBSERVICE_PORT_FILE (a Windows path:
# the tests run under Wine, whose drive Z: is the Unix root). WinINet's system settings
# under Wine come from http_proxy, so it is unset for these tests.
set(VANTREL_WEBSERVICE_STATE ${CMAKE_BINARY_DIR}/webservice)
add_test(NAME WebService.Start COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/start.sh ${VANTREL_WEBSERVICE_STATE})
add_test(NAME WebService.Stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/stop.sh ${VANTREL_WEBSERVICE_STATE})
set_tests_properties(WebService.Start PROPERTIES FIXTURES_SETUP WebService TIMEOUT 30)
set_tests_properties(WebService.Stop PROPERTIES FIXTURES_CLEANUP WebService TIMEOUT 30)

# Discovered GoogleTest tests exist only when CTest runs, so their properties are set by a
# script CTest includes after the discovery scripts: <program>_TESTS lists each program's tests.
set(VANTREL_WEBSERVICE_SUITES "HttpWebRequestTest|HttpWebResponseStreamTest|WebClientTest")
set(VANTREL_WEBSERVICE_PROGRAMS core_test)
# The anti-spam service's statistics uploads.
list(APPEND VANTREL_WEBSERVICE_PROGRAMS antispam_test)
string(APPEND VANTREL_WEBSERVICE_SUITES "|JunkwatchUploadTest")
# The coordinator's configuration download, web-service channel and session login.
string(APPEND VANTREL_WEBSERVICE_SUITES "|ConfigurationDownloadTest|WebServiceTest|SessionTest|TollbeckServiceTest")
list(APPEND VANTREL_WEBSERVICE_PROGRAMS coordinator_test)
# The updater's update checks.
list(APPEND VANTREL_WEBSERVICE_PROGRAMS updater_test)
string(APPEND VANTREL_WEBSERVICE_SUITES "|ServiceCheckTest")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/webservice-tests.cmake CONTENT [=[
foreach(program @VANTREL_WEBSERVICE_PROGRAMS@)
    foreach(test IN LISTS ${program}_TESTS)
        if(test MATCHES "^(@VANTREL_WEBSERVICE_SUITES@)\\.")
            set_tests_properties("${test}" PROPERTIES FIXTURES_REQUIRED WebService
                ENVIRONMENT "VANTREL_WEBSERVICE_PORT_FILE=Z:@VANTREL_WEBSERVICE_STATE@/port"
                ENVIRONMENT_MODIFICATION "http_proxy=unset:;HTTP_PROXY=unset:;no_proxy=unset:")
        endif()
    endforeach()
endforeach()
]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/webservice-tests.cmake)

# Machine tests (one test per folder, run in a copied prefix) that talk to the stand-in.
foreach(test coordinator_machine antispam_machine)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED WebService
            ENVIRONMENT "VANTREL_WEBSERVICE_PORT_FILE=Z:${VANTREL_WEBSERVICE_STATE}/port"
            ENVIRONMENT_MODIFICATION "http_proxy=unset:;HTTP_PROXY=unset:;no_proxy=unset:")
    endif()
endforeach()
