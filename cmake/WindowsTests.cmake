# Which tests the Windows build runs, and why the others are left out.
#
# A test runs in both builds unless it is named here, with one of three
# reasons:
#   stand-in  it tests the stand-in's own insides, which have no counterpart
#             on the real platform (its hive files, its key container files,
#             its named-object files, its loader's name mapping, its seams);
#   platform  the real platform (Windows' documented behaviour, or Wine's)
#             answers otherwise than the stand-in's contract, in a detail
#             the system does not rely on or that the README names;
#   later     it needs what the Windows build does not make yet.
# Whole tests are not built; single cases of a built test are left out of
# CTest (or, where they need POSIX calls to be compiled at all, compiled on
# Linux only and named here all the same). The build writes the list with
# the reasons to windows-tests.txt in the build folder.

# wendaro_windows_skip(target kind reason): `target` is not built for Windows.
function(wendaro_windows_skip target kind reason)
  set_property(GLOBAL APPEND PROPERTY WENDARO_UNBUILT_TESTS ${target})
  set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
    "${kind}\t${target}\t${reason}\n")
endfunction()

# wendaro_windows_skip_cases(target kind pattern reason): the cases of
# `target` that the GoogleTest pattern matches are not run on Windows.
function(wendaro_windows_skip_cases target kind pattern reason)
  set_property(GLOBAL APPEND PROPERTY WENDARO_WINDOWS_SKIPPED_CASES_${target} ${pattern})
  set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
    "${kind}\t${target} ${pattern}\t${reason}\n")
endfunction()

function(wendaro_windows_write_test_notes)
  get_property(notes GLOBAL PROPERTY WENDARO_WINDOWS_TEST_NOTES)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-tests.txt
    "# Tests not run in the Windows build: kind, test, why.\n${notes}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL wendaro_windows_write_test_notes)

# The stand-in's insides.
wendaro_windows_skip(platform_crypt_CryptContainer_test stand-in
  "the stand-in's key container files in the home (their modes, what is planted in their place)")
wendaro_windows_skip(platform_kernel_Mutex_test stand-in
  "the stand-in's named mutexes as files of the home's run folder, and its POSIX probe process")
wendaro_windows_skip(platform_loader_Loader_test stand-in
  "the stand-in's loader: \"x.dll\" as the file libx.so and its search order")
wendaro_windows_skip(platform_loader_StringResource_test stand-in
  "the stand-in's string tables, exported symbols; on Windows they are STRINGTABLE resources")
wendaro_windows_skip(platform_registry_RegistryFile_test stand-in
  "the stand-in's hive files and their format")
wendaro_windows_skip(platform_registry_Registry_test stand-in
  "the stand-in's registry over the home's hive files, shared through the files by processes")
wendaro_windows_skip(platform_system_Home_test stand-in
  "the home folder's Linux rules (XDG_DATA_HOME, HOME, modes); platform_windows_Home_test has Windows'")
wendaro_windows_skip(platform_system_RegularFile_test stand-in
  "POSIX file kinds (FIFOs, devices, links); platform_windows_RegularFile_test has Windows'")
wendaro_windows_skip(platform_system_Time_test stand-in
  "the stand-in's clock and TZ time zones (platform_windows_TestSeams_test has the Windows seam)")
wendaro_windows_skip(platform_system_Version_test stand-in
  "the stand-in's reported version and user name")
wendaro_windows_skip(module_foundation_TimeStamp_test stand-in
  "its local-clock case sets the TZ time zone (its layout cases need no platform)")
wendaro_windows_skip(module_keys_KeyContainer_test stand-in
  "the container's life in the stand-in's per-home key folders, which tests make unusable; the real containers are the user's, shared by every test")
wendaro_windows_skip_cases(platform_kernel_CriticalSection_test stand-in
  CriticalSectionTest.OwnerEntersAgainAndLeavesAsOften
  "a leave by a thread that does not hold the section does nothing in the stand-in; on the platform it is undefined")
wendaro_windows_skip_cases(platform_kernel_Event_test stand-in EventTest.NamedEventsAreRefused
  "the stand-in has no named events")
wendaro_windows_skip_cases(platform_kernel_Window_test stand-in
  "WindowTest.PostFromAnotherThreadIsDispatchedOnTheOwningThread:WindowTest.DispatchReturnsTheProcedureResultAndSkipsThreadMessages:WindowTest.PostingToAWindowThatIsGoneFails"
  "the stand-in's windows are message-only and get no creation messages; the platform sends a new window's procedure several")
wendaro_windows_skip_cases(platform_kernel_Window_test stand-in MsgWaitTest.BadArgumentsFailAtOnce
  "the stand-in never gives a closed handle's value out again, so waiting on it fails; the platform reuses it and the wait blocks")
wendaro_windows_skip_cases(platform_system_Path_test stand-in
  "PathAppendA.JoinsFolderAndName:PathAppendA.ResultMustFitMaxPath"
  "the stand-in takes '/' for a separator; the platform's PathAppendA inserts '\\' after it")
wendaro_windows_skip_cases(module_foundation_InstallPath_test stand-in AppendPath.JoinsWithOneSeparator
  "its rows are Linux folders; module_foundation_SupportLibraryLoader_test joins Windows install folders with and without a trailing separator")
wendaro_windows_skip_cases(platform_text_Profile_test stand-in ProfileFileNames.BareNamesAreInTheHome
  "on Windows a bare name is in the Windows folder, for both readers (platform_windows_ProfileFilePath_test)")
wendaro_windows_skip_cases(platform_text_Profile_test stand-in ProfileFileNames.NullAndEmptyNamesNameNoFile
  "the stand-in keeps no win.ini, which the platform reads for a NULL name")
wendaro_windows_skip_cases(components_support_ProfileAgreement_test stand-in
  ProfileAgreement.BareNameIsTheSameFileForBothReaders
  "on Windows both readers read a bare name from the Windows folder (platform_windows_ProfileFilePath_test)")
wendaro_windows_skip_cases(components_eventlog_EventLogger_test stand-in
  EventLoggerTest.WritesTimeThenFieldsInTheOrderSet
  "it sets the clock, which the event manager DLL reads from the system: the seam reaches only the test executable")
wendaro_windows_skip_cases(components_eventlog_EventLogger_test stand-in
  EventLoggerTest.ConcurrentProcessesWriteWholeLines "it starts its two writers through a POSIX shell")

wendaro_windows_skip_cases(admin_PassLock_test stand-in PassLock.AMutexThatCannotBeOpenedFailsWithItsCause
  "the stand-in's named mutexes as files of the home's run folder")
wendaro_windows_skip_cases(agent_CoreDumps_test stand-in
  CoreDumpsTest.TheProcessIsNotDumpableAndItsCoreLimitIsZero
  "Linux's dumpable flag and core file limit; CoreDumpsTest.NoReportDialogAndCrashesEndTheProcessFirst has Windows'")

set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
  "platform\tcli_NoHomeExitsNonZero cli_NoHomeSaysSo\tWine sets LOCALAPPDATA for every process from the prefix's profile, so there is always a home\n")
# The tests that run wendaro, the agent's host or the demo as child
# processes: their harness (tests/support/ChildProcess.h) feeds pipes on
# numbered descriptors (--passphrase-fd 3), starts with posix_spawn and reads
# signals. Under Wine the commands and the demo are checked by
# tools/demo-compare.sh and cli_DemoEndsAsExpected (cli/CMakeLists.txt).
# The server store and the fleet on it: not built for Windows
# (cmake/WendaroWindows.cmake); the store's contract suite runs there against
# the SQLite store alone.
set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
  "platform\tcomponents/pgstore tests/fleet, tests_store_StoreContract_test's server rows\tthe server store is a libpq client and there is no libpq for mingw-w64; the Windows build has no server store\n")
set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
  "later\ttests/cli tests/agent tests/pass tests/demo\ttheir child-process harness is POSIX (pipes on numbered descriptors, posix_spawn, signals); tools/demo-compare.sh and cli_DemoEndsAsExpected run the commands under Wine\n")

# The real platform answers otherwise, in details the system does not rely
# on (the README names those it does).
wendaro_windows_skip_cases(platform_crypt_CryptHash_test platform
  "CryptHashTest.Sha1ValueAndParameters:CryptHashTest.DerivationArgumentsAndProviders:CryptHashTest.LengthsNearTwoToThe32AreRefused"
  "Wine's providers refuse hashing no bytes at NULL, derive DES keys and export keys not marked exportable, and take lengths that wrap past 2^32")
wendaro_windows_skip_cases(platform_crypt_CryptKeys_test platform
  "CryptKeysTest.ImportedBlobsExportByteIdentical:CryptKeysTest.TruncatedBlobsAreRefused:CryptKeysTest.MalformedBlobsAreRefused:CryptKeysTest.RsaEncryptionRules:CryptKeysTest.BlockLength:CryptKeysTest.GenerationArguments:CryptKeysTest.GenerationKeyLengths:CryptKeysTest.InvalidHandles"
  "Wine's providers give other error codes for bad blobs, lengths and handles than the documented ones the stand-in gives, and take key lengths and parameters it refuses")
wendaro_windows_skip_cases(platform_crypt_CryptHash_test platform
  CryptHashTest.SymmetricDecryptionFailuresLeaveTheDataAlone
  "Wine's CryptDecrypt leaves what it decrypted in the buffer when the padding is bad (CKeyContainer decrypts instruction keys in a copy)")
wendaro_windows_skip_cases(platform_crypt_CryptKeys_test platform
  CryptKeysTest.RsaDecryptionFailuresLeaveTheDataAlone
  "Wine's CryptDecrypt decrypts an RSA block shorter than the modulus and leaves what it decrypted in the buffer on a failure")
wendaro_windows_skip_cases(platform_kernel_Window_test platform WindowClassTest.RegistrationRules
  "Wine reports a window of an unknown class as ERROR_CLASS_DOES_NOT_EXIST, not ERROR_CANNOT_FIND_WND_CLASS")
wendaro_windows_skip_cases(platform_text_Profile_test platform
  "ProfileTest.TruncationProbe:ProfileTest.TinyBuffers:ProfileTest.MissingFileAndEmptyFile"
  "Wine ends a cut section list with one NUL, not two, and reports a folder as ERROR_ACCESS_DENIED")
wendaro_windows_skip_cases(platform_text_Text_test platform
  "Text.EqualityTable:Text.Latin1PairsAreExactlyTheCodePageCasePairs:Text.ResultsAreSignsWithASensibleOrder"
  "the platform's lstrcmpA and lstrcmpiA compare linguistically (the sharp s equals ss, a soft hyphen is ignored), which the stand-in does not")
wendaro_windows_skip_cases(components_support_ProfileAgreement_test platform
  ProfileAgreement.BothReadersRefuseWhatIsNoRegularFile
  "the platform's reader reads a file of any size and reports a folder as missing; the support library's parser refuses a file over 64 MiB")

# What Wine has not: links (Windows has them, but Wine makes none), FIFOs.
# The rows of these tests that plant one are compiled on Linux only; the
# others run.
foreach(entry
    "components_eventlog_EventLogger_test|EventLoggerTest.NeverWritesThroughALinkOrIntoAnythingButAFile"
    "components_store_StoreDatabase_test|StoreDatabaseTest.FilesThatAreNotTheStoresAreRefusedAndLeftAsTheyWere")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 test)
  set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
    "platform\t${target} ${test} (its rows with a link or a FIFO)\tWine makes no links, and Windows has no FIFOs\n")
endforeach()
set_property(GLOBAL APPEND_STRING PROPERTY WENDARO_WINDOWS_TEST_NOTES
  "platform\tcomponents_store_StoreDatabase_test StoreDatabaseTest.TheDatabaseSettingNamesTheFileAndItIsPrivate (its part that widens a file's mode)\tthe files take the private folder's access list on Windows; the part widens a POSIX mode\n")
