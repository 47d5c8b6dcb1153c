tvsim_add_test(runge_kutta_test ${CMAKE_CURRENT_LIST_DIR}/runge_kutta_test.cc)
target_link_libraries(runge_kutta_test PRIVATE tvsim_test_fixtures)
tvsim_add_test(adams_moulton_test ${CMAKE_CURRENT_LIST_DIR}/adams_moulton_test.cc)
target_link_libraries(adams_moulton_test PRIVATE tvsim_test_fixtures)
# The test reads the solver's vector through the serial vector module.
target_link_libraries(adams_moulton_test PRIVATE ${SUNDIALS_CVODE_LIBRARY}
                      ${SUNDIALS_NVECSERIAL_LIBRARY})
tvsim_add_test(integrator_rows_test ${CMAKE_CURRENT_LIST_DIR}/integrator_rows_test.cc)
target_link_libraries(integrator_rows_test PRIVATE tvsim_test_fixtures)
add_dependencies(integrator_rows_test tvsim_simulator)
