# The whole system under Wine (testing/system-test.sh), included at the end of the root
# CMakeLists.txt once the programs, the stand-in DLLs and the pipe probe are declared: the
# run's flow quietly and twice, the services without the coordinator, a run interrupted, the
# services started with their pipes' names taken, the updater's logging through a coordinator
# outage. Each makes its own copy of the clean prefix and installs services, so each holds the
# machine lock.
foreach(target VantrelMailService Junkwatch RadidozArozAdarode QuenfoldCredentials Junksieve pipeprobe namesquatter)
    if(NOT TARGET ${target})
        return()
    endif()
endforeach()
foreach(case Flow:flow WithoutCoordinator:without-coordinator Interrupted:interrupted NameTaken:name-taken
        CoordinatorOutage:coordinator-outage)
    string(REPLACE ":" ";" parts ${case})
    list(GET parts 0 name)
    list(GET parts 1 argument)
    add_test(NAME SystemTest.${name} COMMAND bash ${CMAKE_SOURCE_DIR}/testing/system-test.sh ${argument})
    set_tests_properties(SystemTest.${name} PROPERTIES RESOURCE_LOCK vantrel-machine LABELS machine TIMEOUT 600
        ENVIRONMENT "VANTREL_BUILD=${CMAKE_BINARY_DIR}")
endforeach()

# The load and fault program against the three services (testing/load-test.sh).
if(TARGET loadfault)
    add_test(NAME SystemTest.LoadAndFaults COMMAND bash ${CMAKE_SOURCE_DIR}/testing/load-test.sh)
    # The clients that never read, and those that cut their requests, take a few minutes of
    # their own on each pipe.
    set_tests_properties(SystemTest.LoadAndFaults PROPERTIES RESOURCE_LOCK vantrel-machine LABELS machine
        TIMEOUT 1400 ENVIRONMENT "VANTREL_BUILD=${CMAKE_BINARY_DIR}")
endif()
