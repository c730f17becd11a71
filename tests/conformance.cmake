# Stream conformance: zxhost decode --md5 on every corpus stream, with the SSE2 kernels and
# with the plain ones on one thread, with the SSE2 kernels on four slice threads (label
# threads, so it also runs under ThreadSanitizer), with the stream read from standard input,
# with two, four and sixteen pictures in flight through the macroblock loops (streams of field
# pictures also with eight; label threads; four also with the plain kernels, which the loops
# do not use), with four through the general slice decoders and through the decompressor's
# out-of-process road (--fork), each in its own process, compared with the reference lists; no
# run may leave a picture out. The
# one-thread modes (sse2, plain, stdin) name the pipeline road, which sends single-slice
# pictures to the row pipeline: they check by zxhost's count that streams with such pictures
# went through it and that the others and the plain kernels did not; mode slices4 decodes every
# slice on the slice decoders. Pictures of several slices run two slices at a time on the row
# team at one thread on the pipeline road, checked by zxhost's count the same way. (zxhost's
# default road at one thread is mode mpt2's.) The loop modes
# check by zxhost's count that slices went through the loops' row passes, and the other modes
# that none did. Streams not yet decoded exactly are registered disabled; move a stream into
# the list below once it passes.
set(ZX_CONFORMANCE_PASSING
    b_cabac_spatial b_cabac_temporal b_cavlc cabac_slices camera_1080i_mbaff camera_1080p_cavlc
    camera_1080p_high camera_720p_cabac camera_720p_slice_per_mb constrained_intra cqm_jvt crop_odd field_720x480 field_pairs hd_720p
    high_8x8 hrd_sei intra_cavlc mbaff_cabac mbaff_cavlc open_gop p_cabac p_cavlc_slices
    paff_cabac paff_high weightb weightp)
if(NOT DEFINED ZX_CONFORMANCE_ROOT)
  set(ZX_CONFORMANCE_ROOT ${PROJECT_SOURCE_DIR})
endif()
set(ZX_STREAM_DIR ${ZX_CONFORMANCE_ROOT}/../shared/streams)

# Every stream runs on the multi-picture roads with 2, 4 and 16 pictures in flight; streams with
# macroblock pairs also with the plain kernels at 2 and 16 and on the general decoders' road,
# and there zxhost's counts must show that pairs were decoded in wait mode (and, for streams
# without pairs, that no picture started before its references were complete). Streams of field pictures keep more
# pictures waiting for output than frame streams: eight in flight as well.
#
# FEATURES says what the stream holds (tests/tools/conformance_check.cmake lists the words):
# "probe" for the corpus, whose streams the script reads at test time with zx_stream_features,
# so that a stream added to the corpus gets the roads and expectations its content asks for;
# our own fixtures give theirs by their names. Modes that do not apply to a probed stream
# (pairs or fields it does not hold) are skipped.
function(zx_add_conformance name stream md5 enabled)
  set(modes sse2 plain threads4 slices4 stdin mpt2 mpt4 mpt16 mptplain4 mptgeneral4 mptpacked4 fork)
  set(features probe)
  if(NOT stream MATCHES "/shared/streams/")
    set(features "")
    if(name MATCHES "mbaff")
      list(APPEND features pairs)
    endif()
    if(name MATCHES "^(paff|field)_|fields")
      list(APPEND features fields)
    endif()
    if(name MATCHES "slices|slice_per_mb")
      list(APPEND features multislice)
    endif()
    if(NOT name MATCHES "slices|mbaff|slice_per_mb")
      list(APPEND features singleslice)
    endif()
  endif()
  if(features STREQUAL "probe" OR "pairs" IN_LIST features)
    list(APPEND modes mptplain2 mptplain16 mptgeneralplain4)
  endif()
  if(features STREQUAL "probe" OR "fields" IN_LIST features)
    list(APPEND modes mpt8)
  endif()
  list(JOIN features "," features)
  # A damaged stream's failures, when a report file lies beside its MD5s, must be reported the
  # same on every road.
  string(REGEX REPLACE "\\.md5$" ".report" report ${md5})
  if(NOT EXISTS ${report})
    set(report "")
  endif()
  foreach(mode ${modes})
    set(test conformance.${name}.${mode})
    set(plain 0)
    set(threads 1)
    set(from_stdin 0)
    set(road pipeline)
    set(fork 0)
    set(packed "")
    set(labels conformance)
    set(active ${enabled})
    set(needs "")
    if(mode MATCHES "^(mptplain2|mptplain16|mptgeneralplain4)$")
      set(needs pairs)
    elseif(mode STREQUAL "mpt8")
      set(needs fields)
    endif()
    if(mode STREQUAL "plain")
      set(plain 1)
    elseif(mode STREQUAL "threads4")
      # Named: without a road zxhost takes the macroblock loops at more than two threads.
      set(threads 4)
      set(labels "conformance;threads")
    elseif(mode STREQUAL "slices4")
      set(threads 4)
      set(road slices)
      set(labels "conformance;threads")
    elseif(mode STREQUAL "stdin")
      set(from_stdin 1)
    elseif(mode STREQUAL "fork")
      # The helper process decodes on its own road, the row pipeline; its counts stay in the
      # helper. Every stream runs here, also those the in-process roads do not decode exactly
      # yet.
      set(fork 1)
      set(road "")
      set(active TRUE)
    elseif(mode STREQUAL "mptpacked4")
      # The pictures written as '2vuy' (their MD5s taken from those bytes): the slots pack the
      # frames they decode (on more than one processor) and the draws lend the packed planes.
      set(road mpt:4)
      set(packed ${CMAKE_CURRENT_BINARY_DIR}/conformance-${name}.2vuy)
      set(labels "conformance;threads")
    elseif(mode MATCHES "^mpt(plain)?([0-9]+)$")
      set(road mpt:${CMAKE_MATCH_2})
      if(CMAKE_MATCH_1)
        set(plain 1)
      else()
        set(labels "conformance;threads")
      endif()
    elseif(mode MATCHES "^mptgeneral(plain)?([0-9]+)$")
      set(road mpt-general:${CMAKE_MATCH_2})
      if(CMAKE_MATCH_1)
        set(plain 1)
      elseif(features MATCHES "probe|pairs")
        # Frames of pairs overlap on this road too.
        set(labels "conformance;threads")
      endif()
    endif()
    add_test(NAME ${test}
             COMMAND ${CMAKE_COMMAND} -DZXHOST=$<TARGET_FILE:zxhost>
                     -DPROBE=$<TARGET_FILE:zx_stream_features> -DFEATURES=${features}
                     -DNEEDS=${needs} -DSTREAM=${stream} -DMD5=${md5} -DPLAIN=${plain} -DTHREADS=${threads}
                     -DSTDIN=${from_stdin} -DROAD=${road} -DFORK=${fork} -DREPORT=${report}
                     -DPACKED=${packed}
                     -P ${ZX_CONFORMANCE_ROOT}/tests/tools/conformance_check.cmake)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 600
                         SKIP_REGULAR_EXPRESSION "conformance: not for this stream")
    if(NOT active)
      set_tests_properties(${test} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
endfunction()

if(TARGET zxhost AND EXISTS ${ZX_STREAM_DIR}/MANIFEST)
  file(STRINGS ${ZX_STREAM_DIR}/MANIFEST zx_manifest)
  foreach(line ${zx_manifest})
    string(REGEX MATCH "^[^ ]+" name "${line}")
    if(name STREQUAL "")
      continue()
    endif()
    list(FIND ZX_CONFORMANCE_PASSING ${name} at)
    set(enabled FALSE)
    if(at GREATER -1)
      set(enabled TRUE)
    endif()
    zx_add_conformance(${name} ${ZX_STREAM_DIR}/${name}.264 ${ZX_STREAM_DIR}/${name}.md5
                       ${enabled})
  endforeach()
endif()
if(TARGET zxhost)
  zx_add_conformance(tiny_intra_32x32 ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/tiny_intra_32x32.264
                     ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/tiny_intra_32x32.md5 TRUE)
  # CABAC B pictures without the 8x8 direct inference (a direct sub-macroblock is four 4x4
  # parts), spatial and temporal direct: x264 streams with the SPS flag cleared, MD5s from FFmpeg.
  foreach(direct spatial temporal)
    zx_add_conformance(direct4x4_cabac_${direct}
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/direct4x4_cabac_${direct}.264
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/direct4x4_cabac_${direct}.md5 TRUE)
  endforeach()
  # Default scaling matrices (weight 6 at DC) with levels near 2^15 at QP 1: the level times its
  # weight passes 16 bits. x264 streams, progressive CAVLC and MBAFF CABAC, MD5s from FFmpeg.
  foreach(road cavlc mbaff_cabac)
    zx_add_conformance(scaling_large_levels_${road}
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/scaling_large_levels_${road}.264
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/scaling_large_levels_${road}.md5 TRUE)
  endforeach()
  # Fixtures of tests/decoder/data:
  # - field_refs16_128x96: field pairs with 16 reference frames and B pictures (our encoder's,
  #   MD5s from FFmpeg): the references, the pictures due and those in flight fill the picture
  #   store together.
  # - field_pair_repeated_slice: a damaged stream of field pairs (a field slice repeated, two
  #   units swapped): the repeats of the second field of a reference pair replace it while
  #   slots still decode and deblock it. MD5s of the default road; every road must give them.
  # - slice_per_mb_416x288: Baseline with a slice per macroblock, 468 slices in each access
  #   unit.
  # - mbaff_slices_352x288: frames of macroblock pairs with four slices each, frame and field
  #   pairs (the fields of two source pictures interleaved): an x264 stream, MD5s from FFmpeg.
  # - mbaff_temporal_tff, mbaff_temporal_bff_cavlc: temporal direct in frames of macroblock
  #   pairs (field macroblocks over field and frame co-located pairs, the field order-count
  #   distances): x264 streams, top field first with CABAC, implicit weights and a B pyramid,
  #   and bottom field first with CAVLC (its IDR frame counts the top field 1 and the bottom
  #   field 0); MD5s from FFmpeg.
  # - field_splice_start_fails_128x96: a damaged stream of field pairs (a sample of a larger
  #   stream spliced in) where the store takes pictures whose start then fails: they stay in
  #   the store, are concealed whole and are output, on every road. MD5s of the default road
  #   at one thread.
  # - field_start_fails_concealed_352x288: an IDR field and two non-reference pictures of a
  #   damaged stream of field pairs; the last, a frame, finds list 0 empty even after the grey
  #   substitute (which carries the previous picture's id) and fails its start. It is concealed
  #   from the IDR field on every road, and the substitute never stands in for the picture
  #   before it at output. MD5s of the default road at one thread.
  # - field_failed_reference_start_352x288: an IDR field, a reference picture whose start
  #   fails once the store has taken it, and a reference field after it: the failed picture is
  #   never decoded, so on no road does the later field predict from it. MD5s of the default
  #   road at one thread.
  # - field_split_pairs_128x96: the first units of field_refs16_128x96 cut and reordered: the
  #   IDR frame and a B frame lack their second fields, and the second fields of a P frame and
  #   of another B frame come two samples after their first fields. The frames put together
  #   from fields of two samples depend on the pictures started before each draw, which must
  #   not change with the road or the slot count. MD5s of the default road at one thread.
  # Damaged field streams whose failures are compared on every road too (the .report files,
  # from the default road at one thread):
  # - field_splice_unshown_720x480: a sample of another stream spliced in, whose SPS changes
  #   the coding format; two pictures the stream marks as not to be shown are left out.
  # - field_sps_change_without_pps: an SPS of another size and no PPS after it: the new
  #   decoder is made without one, its units fail and their pictures are missing.
  # - field_second_drawn_first_128x96: units swapped so that a second field is drawn, in
  #   display order, before the even id of its first field.
  # - field_damaged_drawn_late: a seeded mutant of a 352x288 field stream (the decode
  #   campaign's seed 11, mutant 68) whose second picture is put together from fields of two
  #   samples: drawn as soon as it was due, it came out of other fields than after the lead.
  # - field_parameter_sets_sample_128x96: the first units of field_refs16_128x96 with an
  #   access unit delimiter after the parameter sets, which then make a sample of their own
  #   before any picture: it decodes nothing and fails on no road (an empty report). MD5s of
  #   the default road at one thread, FFmpeg's too.
  # - field_both_fields_fail_128x96: a sample of two fields that fail with different statuses:
  #   the first field's is the unit's on every road, whichever slot finishes first.
  # - field_frames_only_sps_128x96: field_refs16_128x96's first fields, its PPS before each
  #   pair, with an SPS of the same id saying frames only after the first PPS (the decoder is
  #   made 128x48 from it and the field SPS before it is refused), then three 128x48 frames of
  #   x264 whose SPS replaces the refused one. The slices of the refused sequence fail with the
  #   refusal (-666) on every road: the field prescan of the in-process roads read them against
  #   the sets stored before it (-8969 and -1), while the out-of-process road decodes a
  #   frames-only sequence without the prescan. MD5s from FFmpeg (of the frames).
  # - field_idr_pairs_128x96, field_idr_pairs_slices_128x96: key frames of fields coded as two
  #   IDR fields, each with its own idr_pic_id (our encoder's of before, one slice a field, and
  #   two slices in High): each pair is one frame, as FFmpeg shows it. MD5s from FFmpeg.
  # - field_idr_released_first_128x96, field_released_first_field_128x96: damaged cuts of those
  #   two (the decode campaign's seed 20261231, mutants 1954 and 2413) whose first sample holds
  #   an IDR field before any PPS: the host sees no picture in it and releases its frame
  #   undrawn, and the next sample's field of the other parity (an IDR field; a P field) pairs
  #   with it: the released field waits again, or the next IDR picture would take its storage
  #   from the second field's draw (the fork road lost the picture).
  # - field_released_first_paired_128x96, field_released_first_other_pps_128x96: mutants 2580
  #   and 2475 of that seed (field_splice_start_fails_128x96 with two units swapped; the first
  #   of those cuts with a slice's PPS id rewritten): the released field, paired again, is
  #   drawn with its second field as where it was never released.
  # What is concealed is said, alike on every road (tests/decoder/data/cut_nal_units.py made
  # both from whole streams):
  # - concealed_lost_slices_128x96: pictures of four slices, the third slice of the second
  #   picture and the last two of the last picture lost: their macroblocks are concealed and
  #   reported with the picture (FFmpeg conceals as many), not as failures.
  # - field_lone_reference_128x96: field_refs16_128x96 with the second field of a reference
  #   pair lost: the first field is shown alone, its lines doubled, and reported (FFmpeg leaves
  #   it out; its other pictures are these).
  # - cut_slices_cavlc_128x96: the last slice of the last picture cut short: the unit fails
  #   with the generic status, and the report says where (the slice, its kind, its first
  #   macroblock and the one where its data stopped making sense).
  # - cut_slices_cabac_128x96, cut_slice_cabac_200x120: the same with CABAC, of four slices and
  #   of one (the row pipeline's and the macroblock loops' parse): the arithmetic decoder reads
  #   past the cut slice's data, and the slice fails at the macroblock where it did (where
  #   FFmpeg reports its error), not with garbage decoded to its end.
  # - marking_and_slice_fail_352x288: a picture whose slice fails and whose reference marking
  #   fails too: the unit carries the slice's failure on every road, also where the marking
  #   runs before the slices (the multi-picture roads).
  foreach(fixture field_refs16_128x96 field_pair_repeated_slice slice_per_mb_416x288
                  field_idr_pairs_128x96 field_idr_pairs_slices_128x96
                  field_idr_released_first_128x96 field_released_first_field_128x96
                  field_released_first_paired_128x96 field_released_first_other_pps_128x96
                  mbaff_slices_352x288 mbaff_temporal_tff mbaff_temporal_bff_cavlc
                  field_splice_start_fails_128x96 field_start_fails_concealed_352x288
                  field_failed_reference_start_352x288 field_split_pairs_128x96
                  field_splice_unshown_720x480 field_sps_change_without_pps
                  field_second_drawn_first_128x96 field_damaged_drawn_late
                  field_parameter_sets_sample_128x96 field_both_fields_fail_128x96
                  field_frames_only_sps_128x96 concealed_lost_slices_128x96
                  field_lone_reference_128x96 cut_slices_cavlc_128x96 cut_slices_cabac_128x96
                  cut_slice_cabac_200x120 marking_and_slice_fail_352x288)
    zx_add_conformance(${fixture} ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/${fixture}.264
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/${fixture}.md5 TRUE)
  endforeach()
  # A damaged stream of shared/repro (repeated and out-of-order slices, failed references):
  # what is concealed from what must not depend on when pictures are drawn, on any road.
  if(EXISTS ${ZX_CONFORMANCE_ROOT}/../shared/repro/mpt-rewritten-reference-race.264)
    zx_add_conformance(mpt_rewritten_reference_race
                       ${ZX_CONFORMANCE_ROOT}/../shared/repro/mpt-rewritten-reference-race.264
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/mpt_rewritten_reference_race.md5 TRUE)
  endif()
  # A clean stream's IDR picture of four slices whose last slice header holds an emulation
  # prevention byte (in pic_order_cnt_lsb): every road reads the header unescaped. FFmpeg's MD5.
  if(EXISTS ${ZX_CONFORMANCE_ROOT}/../shared/repro/wild/escaped-byte-in-slice-header.264)
    zx_add_conformance(escaped_header_slices_176x144
                       ${ZX_CONFORMANCE_ROOT}/../shared/repro/wild/escaped-byte-in-slice-header.264
                       ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/escaped_header_slices_176x144.md5
                       TRUE)
  endif()
  zx_add_conformance(sample_intra_cavlc_5 ${ZX_CONFORMANCE_ROOT}/samples/intra_cavlc_5.264
                     ${ZX_CONFORMANCE_ROOT}/samples/intra_cavlc_5.md5 TRUE)
  # The multi-IDR stream, made from the corpus when the build is configured; its expected
  # pictures are FFmpeg's, committed (tests/decoder/data/make_multi_idr.py --md5 remakes them).
  find_package(Python3 COMPONENTS Interpreter QUIET)
  set(zx_multi_idr ${PROJECT_BINARY_DIR}/multi_idr_352x288.264)
  if(Python3_Interpreter_FOUND AND EXISTS ${ZX_STREAM_DIR}/MANIFEST)
    execute_process(COMMAND ${Python3_EXECUTABLE}
                            ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/make_multi_idr.py
                            ${ZX_STREAM_DIR} ${zx_multi_idr}
                    RESULT_VARIABLE zx_multi_idr_rc)
    if(zx_multi_idr_rc EQUAL 0)
      zx_add_conformance(multi_idr_352x288 ${zx_multi_idr}
                         ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/multi_idr_352x288.md5 TRUE)
    endif()
    # The same of the streams of field pictures: the pictures before each IDR picture are
    # drawn after it started, its predecessors' state already closed.
    set(zx_multi_idr_fields ${PROJECT_BINARY_DIR}/multi_idr_fields_352x288.264)
    execute_process(COMMAND ${Python3_EXECUTABLE}
                            ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/make_multi_idr.py
                            ${ZX_STREAM_DIR} ${zx_multi_idr_fields} --fields
                    RESULT_VARIABLE zx_multi_idr_rc)
    if(zx_multi_idr_rc EQUAL 0)
      zx_add_conformance(multi_idr_fields_352x288 ${zx_multi_idr_fields}
                         ${ZX_CONFORMANCE_ROOT}/tests/decoder/data/multi_idr_fields_352x288.md5
                         TRUE)
    endif()
  endif()
endif()
