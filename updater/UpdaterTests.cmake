# CTest wiring of the updater's tests, included from the root CMakeLists.txt after the web
# service's: a set-up test makes the installer packages (testing/make-update-packages.sh) in
# "update-packages" beside the test programs, and the suites that install require it.
if(NOT TARGET updater_test)
    return()
endif()
add_test(NAME UpdatePackages.Make
    COMMAND bash ${CMAKE_SOURCE_DIR}/testing/make-update-packages.sh ${CMAKE_BINARY_DIR}/update-packages)
set_tests_properties(UpdatePackages.Make PROPERTIES FIXTURES_SETUP UpdatePackages TIMEOUT 60)
# The command-line tests run the program beside the test program.
if(TARGET RadidozArozAdarode)
    add_dependencies(updater_test RadidozArozAdarode)
endif()

# Discovered tests exist only when CTest runs: this script sets their fixtures then. The check
# tests also keep the web service's fixture (WebServiceTests.cmake sets their environment).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/update-packages-tests.cmake CONTENT [=[
foreach(test IN LISTS updater_test_TESTS)
    if(test MATCHES "^ServiceCheckTest\\.")
        set_tests_properties("${test}" PROPERTIES FIXTURES_REQUIRED "WebService;UpdatePackages")
        # The worker's first check comes a minute after its start at the soonest.
        if(test MATCHES "^ServiceCheckTest\\.Worker")
            set_tests_properties("${test}" PROPERTIES TIMEOUT 240)
        endif()
    elseif(test MATCHES "^(ServiceInstallTest|ServiceClientTest)\\.")
        set_tests_properties("${test}" PROPERTIES FIXTURES_REQUIRED UpdatePackages)
    endif()
endforeach()
]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/update-packages-tests.cmake)

# The machine tests (updater_machine, in a copied prefix) install the packages and check
# against the web service too.
if(TEST updater_machine)
    set_tests_properties(updater_machine PROPERTIES FIXTURES_REQUIRED "WebService;UpdatePackages"
        ENVIRONMENT "VANTREL_WEBSERVICE_PORT_FILE=Z:${VANTREL_WEBSERVICE_STATE}/port"
        ENVIRONMENT_MODIFICATION "http_proxy=unset:;HTTP_PROXY=unset:;no_proxy=unset:")
endif()
