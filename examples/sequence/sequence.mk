# sequence.mk: splice and convert every frame of an animation, run in the
# folder that holds the frames' partial .RAW files (GNU make 4.2 or later).
#
#   make -f sequence.mk -j8                  every frame, eight at a time
#   make -f sequence.mk -j8 -k               go on past a frame that fails
#   make -f sequence.mk COLORS=16 DITHER=1   16 colors, with error diffusion
#   make -f sequence.mk shot0042.gif         one frame
#   make -f sequence.mk clean                remove what this makefile made
#   make -s -f sequence.mk frames            the frame names, one a line
#
# The parts of frame NAME are the files NAME.partK.raw, K any digits, in any
# order. splice joins them into NAME.raw and palvex converts that into NAME.gif.
#
# Variables, on the command line or in the environment:
#   COLORS   colors per frame, a power of 2 from 2 to 256 (default 256)
#   DITHER   1 for error diffusion (palvex -d), 0 or empty for none (default)
#   PALVEX, SPLICE   the programs (default: palvex and splice from PATH)
#
# Only what is out of date is made again: a changed part remakes its frame,
# changed COLORS or DITHER remake every GIF. Each step writes to a temporary
# name beside its target and renames it into place only when it succeeded, so
# a frame that fails leaves no file of its own behind and an earlier NAME.raw
# or NAME.gif is left as it was. make then ends with a nonzero status.
#
# Frame names may hold letters, digits and . _ - + , @ (make cannot take
# spaces, colons, quotes, $ or % in file names); other part names are reported
# and their frames are not made.

COLORS ?= 256
DITHER ?=
PALVEX ?= palvex
SPLICE ?= splice

MAKEFLAGS += --no-builtin-rules
.SUFFIXES:
.DELETE_ON_ERROR:

ifeq ($(filter 2 4 8 16 32 64 128 256,$(COLORS)),)
$(error COLORS must be a power of 2 from 2 to 256, not '$(COLORS)')
endif
ifneq ($(filter-out 0 1,$(DITHER)),)
$(error DITHER must be 1 (error diffusion) or 0, not '$(DITHER)')
endif
palvex_flags := -$(COLORS)$(if $(filter 1,$(DITHER)), -d)

# Parts are taken when their names hold only characters that make and the
# shell read as they stand. A NAME that itself ends in .partK is refused too:
# its NAME.raw would pass for a part of another frame.
name_ok := ^[A-Za-z0-9._+,@-]+\.part[0-9]+\.raw$$
name_twice := \.part[0-9]+\.part[0-9]+\.raw$$
listing := LC_ALL=C ls -1 | grep -E '\.part[0-9]+\.raw$$'
parts := $(shell $(listing) | grep -E '$(name_ok)' | grep -vE '$(name_twice)')
odd_parts := $(shell { $(listing) | grep -vE '$(name_ok)'; $(listing) | grep -E '$(name_twice)'; })

frames := $(sort $(foreach part,$(parts),$(basename $(basename $(part)))))
raws := $(frames:=.raw)
gifs := $(frames:=.gif)

all: $(gifs)
.PHONY: all clean frames FORCE

ifeq ($(parts)$(odd_parts)$(filter-out all frames,$(MAKECMDGOALS)),)
$(warning no partial files NAME.partK.raw in $(CURDIR))
endif

# Two runs making the same frame at once (on two machines sharing the folder)
# write files of their own; the rename leaves one whole file.
tmp = ./$@.$(host).$$$$.tmp
host := $(shell uname -n)
# Each step shows its command in short, unless make runs silent (-s).
say = $(if $(findstring s,$(firstword -$(MAKEFLAGS))),:,echo)
# The shell removes its temporary file however it ends.
begin = tmp=$(tmp); trap 'rm -f "$$tmp"' 0; trap 'exit 1' 1 2 15

# Every part is a prerequisite of its frame's spliced image.
$(foreach part,$(parts),$(eval $(basename $(basename $(part))).raw: $(part)))

# splice's message for an input ends without a newline; printf adds it.
$(raws): %.raw:
	@$(say) "$(SPLICE) -o $@ $^"
	@$(begin); \
	log=$$($(SPLICE) -o "$$tmp" $(patsubst -%,./-%,$^) 2>&1) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	mv -f "$$tmp" ./$@

# palvex's banner and phase lines are left out; anything else it says is shown,
# and everything when it fails.
$(gifs): %.gif: %.raw .sequence-options
	@$(say) "$(PALVEX) $(palvex_flags) -i$< -o$@"
	@$(begin); \
	log=$$($(PALVEX) $(palvex_flags) -i./$< -o"$$tmp" 2>&1 >/dev/null) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	printf '%s\n' "$$log" | grep -vxF -e 'Histogramming...' -e 'Quantizing...' \
	  -e 'Finding representatives...' -e 'Writing GIF file...' >&2 || :; \
	mv -f "$$tmp" ./$@

# The options of the last conversion: rewritten when they change, so that
# every GIF is made again with the new ones.
ifneq ($(file < .sequence-options),$(palvex_flags))
.sequence-options: FORCE
endif
.sequence-options:
	@$(begin); echo '$(palvex_flags)' >"$$tmp" && mv -f "$$tmp" $@

ifneq ($(odd_parts),)
all: odd-names
odd-names:
	$(warning not made, as make cannot handle their names: $(odd_parts))
	@exit 1
.PHONY: odd-names
endif

frames:
	$(foreach frame,$(frames),$(info $(frame)))@:

# With the temporary files of runs that were killed outright.
clean:
	rm -f $(addprefix ./,$(foreach made,$(raws) $(gifs),$(made) $(wildcard $(made).*.tmp))) \
	  .sequence-options .sequence-options.*.tmp
