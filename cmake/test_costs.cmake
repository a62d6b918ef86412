# Read by ctest: the tests that take longest, with their seconds on a busy
# machine, so that a parallel run starts them first (ctest later goes by the
# times it measured itself). Names that a directory does not have are ignored.
set_tests_properties(
  posix.ZipArchive.Zip64SizesAndOffsetsPastFourGiB
  PROPERTIES COST 400)
set_tests_properties(
  linux.e2e.ConsoleRun.OutsideReadersAgreeOnAnArchivePastFourGiB
  wine.e2e.ConsoleRun.OutsideReadersAgreeOnAnArchivePastFourGiB
  PROPERTIES COST 100)
set_tests_properties(
  linux.e2e.SocketRun.CallerWhoNeverReadsIsLetGoWhenTimeRunsOut
  linux.e2e.SocketRun.SilentCallerRunsOutOfTime
  wine.e2e.SocketRun.SilentCallerRunsOutOfTime
  posix.ZipArchive.EntryCountAtTheZip64Boundary
  PROPERTIES COST 70)
set_tests_properties(
  posix.CP437Iconv.AScreenOfGermanFrenchAndGreekNames
  linux.journey.BrowserJourney.WebTerminalCallerDownloadsEveryFile
  wine.journey.BrowserJourney.WebTerminalCallerDownloadsEveryFile
  linux.journey.BrowserJourney.WebTerminalCallerDownloadsTheArchiveAndTheChecksums
  wine.journey.BrowserJourney.WebTerminalCallerDownloadsTheArchiveAndTheChecksums
  linux.journey.BrowserJourneyToAStore.WebTerminalCallerDownloadsEveryFile
  wine.journey.BrowserJourneyToAStore.WebTerminalCallerDownloadsEveryFile
  linux.journey.BrowserJourneyToAStore.WebTerminalCallerDownloadsTheArchiveAndTheChecksums
  wine.journey.BrowserJourneyToAStore.WebTerminalCallerDownloadsTheArchiveAndTheChecksums
  PROPERTIES COST 30)
