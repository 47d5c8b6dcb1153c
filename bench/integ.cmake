# Whole runs under the Runge-Kutta and Adams-Moulton integrators beside a
# hand-written RK4 loop and a direct CVODE call of the same math.
tvsim_add_bench(integ_bench ${CMAKE_CURRENT_LIST_DIR}/integ_bench.cc
                ${PROJECT_SOURCE_DIR}/tests/fixtures/test_model.cc)
target_include_directories(integ_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(integ_bench PRIVATE ${SUNDIALS_CVODE_LIBRARY} ${SUNDIALS_NVECSERIAL_LIBRARY})
