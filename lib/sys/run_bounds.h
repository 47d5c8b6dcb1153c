#ifndef TVSIM_SYS_RUN_BOUNDS_H_
#define TVSIM_SYS_RUN_BOUNDS_H_

// What the simulation supervisor tells a simulator it starts, in the
// simulator's environment, so that the run stays bounded when the service
// that started it is gone.

// The descriptor (in decimal) whose write end the service holds for as long
// as it waits for the run: end of file there means the service has ended.
// Set for every run; under the MPI launcher it reaches rank 0 alone, which
// the launcher hands its standard input on to.
constexpr char kLifelineVariable[] = "TVSIM_SERVICE_LIFELINE";

// The seconds (in decimal) after which the run must have ended: the
// service's wall-time limit and its grace period, rounded up. Set only when
// the service has a wall-time limit.
constexpr char kWallTimeVariable[] = "TVSIM_SERVICE_WALL_TIME";

#endif  // TVSIM_SYS_RUN_BOUNDS_H_
