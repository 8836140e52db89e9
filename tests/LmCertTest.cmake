# lmcert_add_test(<name> SOURCES <files...> [LIBS <targets...>] [SERVICE] [TIMEOUT <s>])
#
# Adds a QtTest executable and registers it with CTest. Every test runs on
# the offscreen platform with a private HOME prepared by the test itself.
# SERVICE: the test talks to the local certificate service; it requires the
# "certservice" fixture and runs alone among such tests (the service records
# reports and fault settings for everyone).
function(lmcert_add_test name)
    cmake_parse_arguments(T "SERVICE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        LMCERT_TEST_SERVICE_PORT=${LMCERT_LOCAL_SERVICE_PORT}
        LMCERT_TEST_SERVICE_STATE="${LMCERT_LOCAL_SERVICE_STATE}"
        LMCERT_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        LMCERT_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
    if(T_SERVICE)
        set_tests_properties(${name} PROPERTIES
            FIXTURES_REQUIRED certservice
            RESOURCE_LOCK certservice)
    endif()
endfunction()
