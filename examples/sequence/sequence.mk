# sequence.mk: splice and convert every frame of an animation, run in the
# folder that holds the frames' partial .RAW files (GNU make 4.2 or later).
#
#   make -f sequence.mk -j8                  every frame, eight at a time
#   make -f sequence.mk -j8 -k               go on past a frame that fails
#   make -f sequence.mk COLORS=16 DITHER=1   16 colors, with error diffusion
#   make -f sequence.mk PALETTE=shared -j8   one palette for every frame
#   make -f sequence.mk REFINE=1 -j8         refined palettes
#   make -f sequence.mk shot0042.gif         one frame
#   make -f sequence.mk clean                remove what this makefile made
#   make -s -f sequence.mk frames            the frame names, one a line
#
# The parts of frame NAME are the files NAME.partK.raw, K any digits, in any
# order. splice joins them into NAME.raw and palvex converts that into NAME.gif;
# splice refuses parts that leave a scanline missing or give one twice, so such
# a frame gets no NAME.raw until its parts are mended.
#
# Variables, on the command line or in the environment, one word each:
#   COLORS   colors per frame, a power of 2 from 2 to 256 (default 256)
#   DITHER   1 for error diffusion (palvex -d), 0 or empty for none (default)
#   PALETTE  empty: each frame gets a palette of its own (default);
#            shared: palcut computes NAME.stats of every frame and from all
#            of them one palette, sequence.gpl, for every frame, which then
#            shows unchanged parts in unchanged colors;
#            any other word: the palette file of that name, for every frame
#   REFINE   1 to refine the computed palette (-r: palvex's for a palette per
#            frame, palcut's for the shared one), 0 or empty for none
#            (default); not with PALETTE=FILE, a palette used as it is
#   PALVEX, SPLICE, PALCUT   the programs (default: from PATH)
#
# Only what is out of date is made again: a changed part remakes its frame,
# changed COLORS, DITHER or PALETTE remake every GIF, and so does a changed
# REFINE with a palette per frame. With PALETTE=shared a changed part remakes
# its frame's statistics and the palette, and a changed REFINE the palette
# alone (statistics are never refined), and then every GIF only if the
# palette's bytes changed; with PALETTE=FILE a newer FILE remakes every GIF.
# The names of each frame's parts are kept in .NAME.parts, rewritten only
# when they change, so a part that arrives late with an older time (cp -p,
# rsync -a, tar) or a part removed remakes its frame too. Each step writes to
# a temporary name beside its target and renames it into place only when it
# succeeded, so a frame that fails leaves no file of its own behind and an
# earlier NAME.raw or NAME.gif is left as it was. make then ends with a
# nonzero status. With PALETTE=shared the palette needs every frame's
# statistics, so a frame that fails holds back every GIF; -k still makes the
# other frames' NAME.raw and NAME.stats.
#
# Frame names may hold letters, digits and . _ - + , @ (make cannot take
# spaces, colons, quotes, $ or % in file names); other part names are reported
# and make fails, after making the other frames with -k.

COLORS ?= 256
DITHER ?=
PALETTE ?=
PALVEX ?= palvex
SPLICE ?= splice
PALCUT ?= palcut

MAKEFLAGS += --no-builtin-rules
.SUFFIXES:
.DELETE_ON_ERROR:

# $(call one_word,VALUE): VALUE without its blanks when it is one word, else
# empty; a value of two words would reach a program as two arguments.
one_word = $(if $(filter 1,$(words $1)),$(strip $1))

colors := $(filter 2 4 8 16 32 64 128 256,$(call one_word,$(COLORS)))
ifeq ($(colors),)
$(error COLORS must be one power of 2 from 2 to 256, not '$(COLORS)')
endif
dither := $(call one_word,$(DITHER))
ifneq ($(filter-out 0 1,$(dither))$(if $(dither),,$(strip $(DITHER))),)
$(error DITHER must be 1 (error diffusion) or 0, not '$(DITHER)')
endif
palette := $(call one_word,$(PALETTE))
ifneq ($(palette),$(strip $(PALETTE)))
$(error PALETTE must be one word: shared or a palette file, not '$(PALETTE)')
endif
refine := $(call one_word,$(REFINE))
ifneq ($(filter-out 0 1,$(refine))$(if $(refine),,$(strip $(REFINE))),)
$(error REFINE must be 1 (a refined palette) or 0, not '$(REFINE)')
endif
refine := $(filter 1,$(refine))
# A palette from a file is used as it is: palvex -r does not go with -p.
ifneq ($(and $(refine),$(filter-out shared,$(palette))),)
$(error REFINE=1 refines a computed palette, and PALETTE=$(palette) is a file, used as it is)
endif
# The palette every GIF is made with, and its name as palvex gets it: with a
# '.', so that palvex adds no ".gpl".
palette_file := $(if $(filter shared,$(palette)),sequence.gpl,$(palette))
palette_arg := $(if $(filter /%,$(palette_file)),$(palette_file),./$(palette_file))
# REFINE=1 goes to whichever program computes the palette: palvex without a
# palette, palcut with the shared one.
palvex_flags := -$(colors)$(if $(filter 1,$(dither)), -d)$(if $(palette), -p$(palette_arg),$(if \
  $(refine), -r))
palcut_flags := -$(colors)$(if $(refine), -r)

# Parts are taken when their names hold only characters that make and the
# shell read as they stand. A NAME that itself ends in .partK is refused too:
# its NAME.raw would pass for a part of another frame.
name_ok := ^[A-Za-z0-9._+,@-]+\.part[0-9]+\.raw$$
name_twice := \.part[0-9]+\.part[0-9]+\.raw$$
listing := LC_ALL=C ls -1 | grep -E '\.part[0-9]+\.raw$$'
parts := $(shell $(listing) | grep -E '$(name_ok)' | grep -vE '$(name_twice)')
odd_parts := $(shell { $(listing) | grep -vE '$(name_ok)'; $(listing) | grep -E '$(name_twice)'; })

frame_of = $(basename $(basename $1))
frames := $(sort $(foreach part,$(parts),$(call frame_of,$(part))))
raws := $(frames:=.raw)
gifs := $(frames:=.gif)
stats := $(frames:=.stats)
lists := $(addprefix .,$(frames:=.parts))

all: $(gifs)
.PHONY: all clean frames FORCE

ifeq ($(parts)$(odd_parts)$(filter-out all frames,$(MAKECMDGOALS)),)
$(warning no partial files NAME.partK.raw in $(CURDIR))
endif

# Two runs making the same frame at once (on two machines sharing the folder,
# or on one) write files of their own, named by machine and process; the
# rename leaves one whole file.
tmp = ./$@.$(host).$$$$.tmp
host := $(shell uname -n)
# Each step shows its command in short, unless make runs silent (-s).
say = $(if $(findstring s,$(firstword -$(MAKEFLAGS))),:,echo)
# The shell removes its temporary file however it ends, but for SIGKILL: so a
# step first removes what steps of the same target on this machine left
# behind, if their process is gone. The process number follows the machine's
# name; a program that writes through a temporary of its own (palcut) names it
# after the step's, so that goes too.
stale = for old in ./$@.$(host).*.tmp; do \
    pid=$${old\#./$@.$(host).}; pid=$${pid%%.*}; \
    case $$pid in *[!0-9]*|'') continue;; esac; \
    kill -0 "$$pid" 2>/dev/null || rm -rf "$$old"; \
  done
begin = tmp=$(tmp); trap 'rm -f "$$tmp"' 0; trap 'exit 1' 1 2 15; $(stale)

# Every part is a prerequisite of its frame's spliced image, and so is the
# list of the frame's part names, which changes when a part comes or goes,
# whatever its time.
$(foreach part,$(parts),$(eval parts.$(call frame_of,$(part)) += $(part)))
$(foreach frame,$(frames),$(eval $(frame).raw: $(parts.$(frame)) .$(frame).parts))
$(foreach frame,$(frames),$(if $(filter-out $(file < .$(frame).parts),$(parts.$(frame)))$(filter-out \
  $(parts.$(frame)),$(file < .$(frame).parts)),$(eval .$(frame).parts: FORCE)))

$(lists): .%.parts:
	@$(begin); echo '$(parts.$*)' >"$$tmp" && mv -f "$$tmp" ./$@

# splice's message for an input ends without a newline; printf adds it.
$(raws): %.raw:
	@$(say) "$(SPLICE) -o $@ $(parts.$*)"
	@$(begin); \
	log=$$($(SPLICE) -o "$$tmp" $(patsubst -%,./-%,$(parts.$*)) 2>&1) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	mv -f "$$tmp" ./$@

# palvex's banner and phase lines are left out; anything else it says is shown,
# and everything when it fails.
$(gifs): %.gif: %.raw .sequence-options $(palette_file)
	@$(say) "$(PALVEX) $(palvex_flags) -i$< -o$@"
	@$(begin); \
	log=$$($(PALVEX) $(palvex_flags) -i./$< -o"$$tmp" 2>&1 >/dev/null) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	printf '%s\n' "$$log" | grep -vxF -e 'Histogramming...' -e 'Quantizing...' \
	  -e 'Finding representatives...' -e 'Refining palette...' -e 'Reading palette...' \
	  -e 'Writing GIF file...' >&2 || :; \
	mv -f "$$tmp" ./$@

# A frame's statistics for the shared palette. palcut writes its output
# whole or not at all; through the step's own temporary, what a killed run
# left is found like any step's.
$(stats): %.stats: %.raw
	@$(say) "$(PALCUT) -s -o $@ $<"
	@$(begin); $(PALCUT) -s -o "$$tmp" ./$< && mv -f "$$tmp" ./$@

# The shared palette from every frame's statistics. It is computed in a
# folder of its own, so that its Name: line reads "sequence", and replaces
# sequence.gpl only when its bytes differ: GIFs are made again only for a
# palette that changed. The stamp .sequence-palette records that the palette
# is as new as the statistics, and holds palcut's options it was made with,
# so that changed ones (REFINE) remake the palette but not the statistics,
# nor the GIFs unless the palette's bytes changed.
ifeq ($(palette),shared)
stats_shown = $(if $(word 4,$(stats)),$(firstword $(stats)) ... $(lastword $(stats)),$(stats))
sequence.gpl: .sequence-palette ;
ifneq ($(wildcard sequence.gpl),)
ifneq ($(file < .sequence-palette),$(palcut_flags))
.sequence-palette: FORCE
endif
else
.sequence-palette: FORCE
endif
.sequence-palette: $(stats) .sequence-options .sequence-stats
	@$(say) "$(PALCUT) $(palcut_flags) -o sequence.gpl $(stats_shown)"
	@$(stale); dir=./$@.$(host).$$$$.tmp; trap 'rm -rf "$$dir"' 0; trap 'exit 1' 1 2 15; \
	mkdir "$$dir" && $(PALCUT) $(palcut_flags) -o "$$dir/sequence.gpl" $$(cat .sequence-stats) && \
	{ cmp -s "$$dir/sequence.gpl" sequence.gpl || mv -f "$$dir/sequence.gpl" ./sequence.gpl; } && \
	echo '$(palcut_flags)' >"$$dir/options" && mv -f "$$dir/options" ./$@

# The names of the frames' statistics, read by the palette's recipe: written
# by make itself, since a long sequence's names would not fit in one shell
# command, and rewritten only when frames come or go, so that a frame that
# goes remakes the palette too.
stats_list := $(addprefix ./,$(stats))
ifneq ($(file < .sequence-stats),$(stats_list))
.sequence-stats: FORCE
endif
.sequence-stats:
	@:$(file >$@,$(stats_list))
endif

# The options of the last conversion: rewritten when they change, so that
# every GIF is made again with the new ones.
ifneq ($(file < .sequence-options),$(palvex_flags))
.sequence-options: FORCE
endif
.sequence-options:
	@$(begin); echo '$(palvex_flags)' >"$$tmp" && mv -f "$$tmp" $@

# Part names make cannot handle fail `all` and `frames` alike, after the rest.
odd_names = $(if $(odd_parts),$(warning not made, as make cannot handle their names: \
  $(odd_parts))@exit 1)
ifneq ($(odd_parts),)
all: odd-names
odd-names:
	$(odd_names)
.PHONY: odd-names
endif

frames:
	$(foreach frame,$(frames),$(info $(frame)))@:
	$(odd_names)

# With the temporary files of runs that were killed outright. The names go
# to rm through a file, since a long sequence's would not fit in one command.
clean_names = $(addprefix ./,$(foreach made,$(raws) $(gifs) $(lists) $(stats),$(made) \
  $(wildcard $(made).*.tmp)))
clean:
	@:$(file >.sequence-clean,$(clean_names))
	xargs rm -f <.sequence-clean
	rm -f .sequence-clean .sequence-options .sequence-options.*.tmp \
	  $(if $(wildcard .sequence-palette),sequence.gpl) .sequence-palette .sequence-stats
	rm -rf .sequence-palette.*.tmp
