#pragma once

// p1collect: reads many meters in one process and publishes each to MQTT as
// p1read --follow --mqtt does.
//
//   p1collect --config FILE [--shard K/N] [--silence SECONDS]
//
// Reads FILE (see collectconfig.h); a bad file gives one line per problem
// on standard error and exit status 2, before anything starts; so does bad
// usage (see tools/commandline.h). Then reads
// every meter of the file in this shard (see shard.h) on one thread and one
// event loop until SIGINT or SIGTERM (exit status 0, every meter's status
// "offline" published first). SIGHUP reads FILE again and applies it (see
// Collector); a bad file is then reported and the configuration in force is
// kept. Raises the open-file limit to the hard limit at start, and refuses
// to start (exit status 2) or to reload a file with more meters than fit.
// Every event is one line on standard error, starting "p1collect: ".
int runp1collect(int argc, char **argv);
