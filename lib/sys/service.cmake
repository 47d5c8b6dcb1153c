target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/temporary_path.cc
  ${CMAKE_CURRENT_LIST_DIR}/pool.cc
  ${CMAKE_CURRENT_LIST_DIR}/probe.cc
  ${CMAKE_CURRENT_LIST_DIR}/daemon.cc
  ${CMAKE_CURRENT_LIST_DIR}/simulation_supervisor.cc
)
# The sanitizer build also checks the supervisor's locking: a relock, an
# unlock by another thread or a lock left behind fails with where it was
# taken instead of hanging.
if(TVSIM_SANITIZE)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/simulation_supervisor.cc APPEND
               PROPERTY COMPILE_DEFINITIONS TVSIM_CHECKED_LOCKS)
endif()
