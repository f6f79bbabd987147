# kavro: `make run` builds and runs the sample watershed, `make test` builds
# and runs every test.
SHELL      := /bin/bash
BUILD      ?= build
ASAN_BUILD ?= build-sanitize
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= $(ASAN_BUILD)
FUZZ_SECONDS ?= 120
FUZZERS    = project_reader ascii_map series replace_pairs channel_input stream_cell map_table precip calibration weather pipe groundwater constituent_tables carried_state xy_inputs orographic series_span well_table
JOBS       ?= $(shell nproc)
SAMPLE     ?= examples/sample
PROJECT    ?= valley.prj

.PHONY: all deps configure build program run test sanitize fuzz bench clean

all: build

deps:
	@tools/ensure-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the program, its library and the test binaries.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone (and the library it links), for `make run`.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target kavro

# The sample runs in a copy of its folder under the build tree, so its
# outputs never land in the sources; the files it wrote are listed at the
# end, then the key lines of its summary.
run: program
	rm -rf $(BUILD)/sample-run && mkdir -p $(BUILD)/sample-run
	cp -r $(SAMPLE)/. $(BUILD)/sample-run/
	cd $(BUILD)/sample-run && ../kavro $(PROJECT)
	@echo
	@echo "The run wrote these files in $(abspath $(BUILD)/sample-run):"
	@cd $(BUILD)/sample-run && for f in *; do [ -e "$(abspath $(SAMPLE))/$$f" ] || ls -ld "$$f"; done
	@echo
	@echo "Key lines of its summary (summary.txt):"
	@cd $(BUILD)/sample-run && grep -E "^(date/time of peak|Event peak discharge|volume of rainfall to overland|volume of infiltrated water|volume of discharge|mass conservation error|Mass balance error of surface|Overall mass balance error)" summary.txt

# The card sweep (Shards/CardSweep, 16 shards) reports itself skipped here:
# its 1,400 runs are worth their time under the sanitizers.
# The tests run several multi-threaded runs at once, more threads than there
# are cores: their waiting threads sleep rather than spin (the runtime reads
# the policy only at load), unless the caller chose a policy.
TEST_WAIT  = OMP_WAIT_POLICY=$${OMP_WAIT_POLICY:-passive}

test: build
	cd $(BUILD) && $(TEST_WAIT) ctest --output-on-failure -j $(JOBS)
	@echo "The 16 skipped Shards/CardSweep tests run under 'make sanitize' (or here with KAVRO_CARD_SWEEP=1)."

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built
# by clang with the fuzzers' coverage, so that `make fuzz` after it builds only
# the harnesses.
sanitize_configure = cmake -S . -B $(1) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKAVRO_FUZZ=ON

# A freed block waits in a quarantine of 32 MB (not 256) before it is used
# again, and a report gives five frames of where a block was allocated or
# freed (not 30): every bad access is still caught and its own stack printed
# in full. The sanitized tests make most of their runs in a forked copy of
# the test process, which shares the table of allocation stacks with it
# until it writes there: each allocation looks its stack up in the table,
# each page of the table it writes to is copied, and a run's stacks of ten
# frames spread over many more pages than its stacks of five. At five, a
# shard of the card sweep takes 9-12 s where it took 19-23 s, and a table
# of refused inputs a sixth less time.
ASAN_LIGHT = quarantine_size_mb=32:malloc_context_size=5

sanitize:
	@tools/ensure-deps --fuzz
	$(call sanitize_configure,$(ASAN_BUILD))
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:$(ASAN_LIGHT) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 $(TEST_WAIT) ctest --output-on-failure -j $(JOBS)

# The libFuzzer harnesses of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) on their seed corpora in fuzz/corpus/, as many
# at once as JOBS allows, for about FUZZ_SECONDS of wall time in all: the
# harnesses share the cores there are, so each fuzzes FUZZ_SECONDS divided by
# the number of rounds it takes to run them all, and never less than
# FUZZ_MIN_SECONDS. New inputs go to $(FUZZ_BUILD)/corpus; a finding stops
# with the input that caused it, to be fixed and kept in fuzz/corpus/. Each
# harness's log is $(FUZZ_BUILD)/work/NAME.log; its last lines are printed
# when it ends, and the findings again, in short, after the last harness.
FUZZ_MIN_SECONDS ?= 10
fuzz_rounds = $(shell echo $$(( ($(words $(FUZZERS)) + $(JOBS) - 1) / $(JOBS) )))
fuzz_each = $(shell s=$$(( $(FUZZ_SECONDS) / $(fuzz_rounds) )); echo $$(( s > $(FUZZ_MIN_SECONDS) ? s : $(FUZZ_MIN_SECONDS) )))
fuzz:
	@tools/ensure-deps --fuzz
	$(call sanitize_configure,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZERS))
	@echo "$(words $(FUZZERS)) harnesses, $(JOBS) at a time: $(fuzz_each) s each"
	@rm -f $(FUZZ_BUILD)/work/*.finding
	@printf '%s\n' $(FUZZERS) | xargs -P $(JOBS) -I{} tools/run-fuzzer $(FUZZ_BUILD) {} $(fuzz_each); \
	status=$$?; if [ $$status -ne 0 ]; then cat $(FUZZ_BUILD)/work/*.finding 2>/dev/null; \
	echo "fuzzing found: $$(cd $(FUZZ_BUILD)/work && ls *.finding 2>/dev/null | sed 's/\.finding$$//' | tr '\n' ' ')"; fi; exit $$status

# Benchmarks in a Release build; each program prints its figures beside a
# reference measured in the same run.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF -DKAVRO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for p in $$(cat $(BENCH_BUILD)/bench_programs.txt); do echo "== $$p"; $(BENCH_BUILD)/bench/$$p || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) build-asan build-fuzz
