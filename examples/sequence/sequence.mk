# sequence.mk: splice and convert every frame of an animation, run in the
# folder that holds the frames' partial .RAW files (GNU make 4.2 or later,
# GNU find, touch and xargs).
#
#   make -f sequence.mk -j8                  every frame, eight at a time
#   make -f sequence.mk -j8 -k               go on past a frame that fails
#   make -f sequence.mk COLORS=16 DITHER=1   16 colors, with error diffusion
#   make -f sequence.mk PALETTE=shared DITHER=stable   diffusion for animations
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
#   DITHER   1 for error diffusion (palvex -d), stable for the diffusion that
#            stays still from frame to frame (palvex -s: on the demo animation
#            with PALETTE=shared 1.6% of the unchanged pixels change color
#            against 33.5% with -d, and the animation is half the size), 0 or
#            empty for none (default)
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
#
# .NAME.parts records the parts NAME.raw was spliced from, each by name,
# size, modification time and inode number, and is rewritten with each
# NAME.raw. A part that comes, goes or is replaced remakes its frame whatever
# its time: one that arrives late with an older time (cp -p, rsync -a, tar),
# or a part overwritten in place by an older file. The options of the last
# conversion are kept in .sequence-options, written by the first conversion
# that succeeds with new ones, so a run that converts nothing (a palette file
# that is not there, a shared palette held back by a frame that fails, a
# palvex that fails every frame) changes no recorded option.
#
# A frame whose parts are all gone is removed: the next run (make, make
# frames, make sequence.gpl) removes its NAME.gif, NAME.raw, NAME.stats and
# .NAME.parts, so that a preview of NAME*.gif shows no stale frame, and make
# clean removes them too. Only a frame with a .NAME.parts of this makefile's
# is taken for one it made.
#
# Each step writes to a temporary name beside its target and renames it into
# place only when it succeeded, so a frame that fails leaves no file of its
# own behind and an earlier NAME.raw or NAME.gif is left as it was. make then
# ends with a nonzero status. With PALETTE=shared the palette needs every
# frame's statistics, so a frame that fails holds back every GIF; -k still
# makes the other frames' NAME.raw and NAME.stats. make -n and make -q tell
# what would be done and change nothing; with PALETTE=shared they take the
# palette as it is, since only palcut can tell whether its bytes will change.
#
# The makefile reads the folder once per run (one find), however long the
# sequence, and each step touches only its own files: its time per frame
# stays the same at 50,000 frames as at 500.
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
ifneq ($(filter-out 0 1 stable,$(dither))$(if $(dither),,$(strip $(DITHER))),)
$(error DITHER must be 1 (error diffusion), stable (diffusion that stays still) or 0, not '$(DITHER)')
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
palvex_flags := -$(colors)$(if $(filter 1,$(dither)), -d)$(if $(filter stable,$(dither)), -s)$(if $(palette), -p$(palette_arg),$(if \
  $(refine), -r))
palcut_flags := -$(colors)$(if $(refine), -r)

# make -n and make -q only tell what would be done: reading the makefile then
# removes and writes nothing. make's one-letter options are the first word of
# MAKEFLAGS, unless that is a long option.
make_letters := $(filter-out -%,$(firstword $(MAKEFLAGS)))
telling := $(if $(findstring n,$(make_letters))$(findstring q,$(make_letters)),1)

# Two runs making the same frame at once (on two machines sharing the folder,
# or on one) write files of their own, named by machine and process; the
# rename leaves one whole file.
host := $(shell uname -n)
tmp = ./$@.$(host).$$$$.tmp
# Each step shows its command in short, unless make runs silent (-s): the
# shell's echo, or make's own $(call show,COMMAND) for a step without a shell.
say = $(if $(findstring s,$(firstword -$(MAKEFLAGS))),:,echo)
show = $(if $(findstring s,$(firstword -$(MAKEFLAGS))),,$(info $1))
# $(call begin,"$$tmp" ...): the shell removes the step's temporary files
# however it ends, but for SIGKILL; rm runs only for one that is there.
begin = trap 'for t in $1; do [ ! -e "$$t" ] || rm -rf "$$t"; done' 0; trap 'exit 1' 1 2 15

define newline


endef

# The folder is read once, by one find; awk turns what it lists into make's
# variables and rules, joined by ~n~ (no name holds a ~):
#   frames      the frames; for each one parts (its parts) and meta (with
#               their size, time and inode, for .NAME.parts), variables of
#               NAME.raw alone: make goes through all its global variables
#               for every job it starts, so none is made per frame
#   gone        the frames whose parts are all gone, known by their
#               .NAME.parts (one that lists parts of NAME and nothing else)
#   temporaries the temporary files of the frames' and the sequence's files,
#               of any machine; gone_temporaries those of the frames gone
#   odd         1 when a part's name is one make cannot take
#   makepid     make's process number (the shell's parent)
# Parts, and any name awk passes on, are taken when their names hold only
# characters that make and the shell read as they stand. A NAME that itself
# ends in .partK is refused too: its NAME.raw would pass for a part of another
# frame. A step killed outright (SIGKILL) leaves its temporary file, named by
# machine and process: awk removes those of this machine whose process is
# gone (a program that writes through a temporary of its own, palcut, names it
# after the step's, so that goes too).
define scan_awk
function target_of(t,   i, p) {
  for (i = length(t) - 1; i > 1; i--)
    if (substr(t, i, 1) == "." && (p = substr(t, 1, i - 1)) in known) return p;
  return "";
}
function only_parts_of(f,   file, line, n, w, j, rest, some) {
  file = "./." f ".parts";
  while ((getline line < file) > 0) {
    n = split(line, w, " ");
    for (j = 1; j <= n; j++) {
      rest = substr(w[j], length(f) + 6);
      if (index(w[j], f ".part") != 1 || rest !~ /^[0-9]+\.raw(\/[^\/]+\/[^\/]+\/[^\/]+)?$$/) {
        close(file); return 0;
      }
      some = 1;
    }
  }
  close(file);
  return some;
}
$$1 == "P" {
  name = substr($$0, 3); sub(/ [^ ]* [^ ]* [^ ]*$$/, "", name);
  if (name !~ /\.part[0-9]+\.raw$$/) next;
  if (name !~ /^[A-Za-z0-9._+,@-]+\.part[0-9]+\.raw$$/ || name ~ /\.part[0-9]+\.part[0-9]+\.raw$$/) {
    odd = 1; next;
  }
  frame = name; sub(/\.part[0-9]+\.raw$$/, "", frame);
  if (!(frame in parts)) frames[++nframes] = frame;
  parts[frame] = parts[frame] " " name;
  meta[frame] = meta[frame] " " name "/" $$(NF - 2) "/" $$(NF - 1) "/" $$NF;
  next;
}
$$1 == "L" {
  name = substr($$0, 3);
  if (name ~ /^\.[A-Za-z0-9._+,@-]+\.parts$$/) listed[substr(name, 2, length(name) - 7)] = 1;
  next;
}
$$1 == "T" { name = substr($$0, 3); if (name ~ /^[A-Za-z0-9._+,@-]+$$/) tmps[++ntmps] = name; }
END {
  ORS = "~n~";
  printf "frames :=";
  for (i = 1; i <= nframes; i++) printf " %s", frames[i];
  print "";
  for (i = 1; i <= nframes; i++) {
    f = frames[i];
    printf "%s.raw: private parts :=%s~n~%s.raw: private meta :=%s~n~", f, parts[f], f, meta[f];
  }
  printf "gone :=";
  for (f in listed) if (!(f in parts) && only_parts_of(f)) { gone[f] = 1; printf " %s", f; }
  print "";
  for (f in parts) known[f ".raw"] = known[f ".gif"] = known[f ".stats"] = known["." f ".parts"] = f;
  for (f in gone) known[f ".raw"] = known[f ".gif"] = known[f ".stats"] = known["." f ".parts"] = f;
  known[".sequence-options"] = known[".sequence-palette"] = known[".sequence-gone"] = "";
  stale = "while read pid name; do kill -0 \"$$pid\" 2>/dev/null || rm -rf \"./$$name\"; done";
  printf "temporaries :=";
  for (i = 1; i <= ntmps; i++) {
    t = tmps[i]; target = target_of(t);
    if (target == "") continue;
    printf " %s", t;
    if (known[target] in gone) gone_tmps = gone_tmps " " t;
    rest = substr(t, length(target) + 1);
    if (tell == "" && index(rest, "." host ".") == 1) {
      pid = substr(rest, length(host) + 3);
      if (pid ~ /^[0-9]+\.tmp(\.[A-Za-z0-9]+\.tmp)?$$/) { sub(/\..*/, "", pid); printf "%s %s\n", pid, t | stale; }
    }
  }
  print "";
  close(stale);
  print "gone_temporaries :=" gone_tmps;
  if (odd) print "odd := 1";
}
endef
# A run that makes some frames' files alone, as the jobs of GNU parallel do
# (./NAME.gif, ./NAME.raw, ./NAME.stats; with PALETTE=shared not NAME.gif,
# which needs every frame's statistics), takes only those frames' parts and
# .NAME.parts from the listing, so that a job's cost does not grow with the
# sequence but for find's reading of the folder.
goal_names := $(patsubst ./%,%,$(MAKECMDGOALS))
goal_frames := $(if $(goal_names),$(if $(filter-out %.gif %.raw %.stats,$(goal_names))$(and \
  $(filter shared,$(palette)),$(filter %.gif,$(goal_names))),,$(sort $(basename $(goal_names)))))
find_parts := $(if $(goal_frames),\( $(foreach frame,$(goal_frames),-name '$(frame).part*.raw' -o) \
  -false \),-name '*.part*.raw')
find_lists := $(if $(goal_frames),\( $(foreach frame,$(goal_frames),-name '.$(frame).parts' -o) \
  -false \),-name '.*.parts')
scan := $(shell find -L . -maxdepth 1 \( $(find_parts) -printf 'P %f %s %T@ %i\n' \
  -o $(find_lists) -printf 'L %f\n' -o -name '*.tmp' -printf 'T %f\n' \) | LC_ALL=C sort | \
  awk -v host='$(host)' -v tell='$(telling)' '$(scan_awk)'; echo "makepid := $$PPID")
# all comes first, the default goal, before the rules of the frames.
all:
differ = $(filter-out $1,$2)$(filter-out $2,$1)
.SECONDEXPANSION:
$(eval $(subst ~n~,$(newline),$(scan)))

name_ok := ^[A-Za-z0-9._+,@-]+\.part[0-9]+\.raw$$
name_twice := \.part[0-9]+\.part[0-9]+\.raw$$
listing := LC_ALL=C ls -1 | grep -E '\.part[0-9]+\.raw$$'
odd_parts := $(if $(odd),$(shell { $(listing) | grep -vE '$(name_ok)'; $(listing) | grep -E '$(name_twice)'; }))

frames := $(sort $(frames))
gone := $(sort $(gone))
raws := $(frames:=.raw)
gifs := $(frames:=.gif)
stats := $(frames:=.stats)

all: $(gifs)
.PHONY: all clean frames FORCE

ifeq ($(frames)$(odd)$(filter-out all frames,$(MAKECMDGOALS)),)
$(warning no partial files NAME.partK.raw in $(CURDIR))
endif

# A frame is spliced again when a part is newer than its NAME.raw, or when
# its parts are not those of .NAME.parts, whatever their times; that file is
# read only for a frame make looks at (secondary expansion, which sees
# NAME.raw's own variables), so a run that makes one frame reads one.
# .NAME.parts is written after NAME.raw is in place, so that a run killed
# between the two, or one that leaves .NAME.parts cut short, splices the
# frame again.
$(raws): %.raw: $$(parts) $$(if $$(call differ,$$(file < .$$*.parts),$$(meta)),FORCE)
	@$(say) "$(SPLICE) -o $@ $(parts)"; tmp=$(tmp); $(call begin,"$$tmp"); \
	log=$$($(SPLICE) -o "$$tmp" $(patsubst -%,./-%,$(parts)) 2>&1) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	mv -f "$$tmp" ./$@ && echo '$(meta)' >./.$*.parts

# The options of the conversion, palvex's flags, are kept in .sequence-options.
# When they change every GIF is made again, and the first conversion that
# succeeds records them, dated just after the newest GIF there was, so that a
# GIF made before (one that failed, or was not reached) is made again by the
# next run, and none made since.
ifneq ($(file < .sequence-options),$(palvex_flags))
options_changed := 1
options_time := $(shell find . -maxdepth 1 -name '*.gif' -printf '%T@\n' | awk -F. '{ \
  s = $$1 + 0; n = substr($$2 "000000000", 1, 9) + 0; \
  if (s > ms || (s == ms && n > mn)) { ms = s; mn = n } } \
  END { if (++mn == 1000000000) { ms++; mn = 0 }; printf "%.0f.%09d\n", ms, mn }')
endif
record_options = $(if $(options_changed),was=; { read -r was <.sequence-options; } 2>/dev/null; \
  [ "$$was" = '$(palvex_flags)' ] || { echo '$(palvex_flags)' >"$$opt" && \
  touch -d @$(options_time) "$$opt" && mv -f "$$opt" ./.sequence-options; } || exit 1;)

# palvex's banner and phase lines are left out; anything else it says is shown,
# and everything when it fails. The phase lines are taken off the front of
# what it said by the shell itself, one a turn, each with the character that
# ends it; grep shows the rest only when something else is left.
$(gifs): %.gif: %.raw $(palette_file) $(if $(options_changed),FORCE,.sequence-options)
	@$(say) "$(PALVEX) $(palvex_flags) -i$< -o$@"; tmp=$(tmp); \
	opt=./.sequence-options.$(host).$$$$.tmp; $(call begin,"$$tmp" "$$opt"); \
	log=$$($(PALVEX) $(palvex_flags) -i./$< -o"$$tmp" 2>&1 >/dev/null) \
	  || { status=$$?; printf '%s\n' "$$log" >&2; exit $$status; }; \
	rest=$$log; while :; do case $$rest in 'Histogramming...'*|'Quantizing...'*| \
	  'Finding representatives...'*|'Refining palette...'*|'Reading palette...'*| \
	  'Writing GIF file...'*) rest=$${rest#*...}; rest=$${rest#?};; *) break;; esac; done; \
	[ -z "$$rest" ] || printf '%s\n' "$$log" | grep -vxF -e 'Histogramming...' -e 'Quantizing...' \
	  -e 'Finding representatives...' -e 'Refining palette...' -e 'Reading palette...' \
	  -e 'Writing GIF file...' >&2 || :; \
	$(record_options) mv -f "$$tmp" ./$@

# A frame's statistics for the shared palette. palcut writes its output
# whole or not at all, and removes its own temporary when it fails, so the
# step needs no shell: its temporary is named after make's process, and what
# a killed run left is found like any step's.
$(stats): %.stats: %.raw
	$(call show,$(PALCUT) -s -o $@ $<)@$(PALCUT) -s -o ./$@.$(host).$(makepid).tmp ./$<
	@mv -f ./$@.$(host).$(makepid).tmp ./$@

# The frames whose parts are all gone: their files, temporaries and last their
# .NAME.parts are removed, through a list in a file, since a long sequence's
# names would not fit in one command. The command is shown on the standard
# error, which keeps the output of make frames a list of frames.
ifneq ($(gone),)
gone_list := ./.sequence-gone.$(host).$(makepid).tmp
gone_files = $(addprefix ./,$(foreach frame,$(gone),$(frame).gif $(frame).raw $(frame).stats) \
  $(gone_temporaries))$(newline)$(addprefix ./.,$(gone:=.parts))
gone_of = $1.gif $1.raw $1.stats .$1.parts
gone_shown = $(call gone_of,$(firstword $(gone)))$(if $(word 2,$(gone)), ... $(call gone_of,$(lastword \
  $(gone))))
all frames: .sequence-gone
.sequence-gone:
	@$(if $(telling),,$(file >$(gone_list),$(gone_files)))$(say) "rm -f $(gone_shown)" >&2; \
	$(call begin,$(gone_list)); xargs rm -rf <$(gone_list)
.PHONY: .sequence-gone
endif

# The shared palette from every frame's statistics. It is computed in a
# folder of its own, so that its Name: line reads "sequence", and replaces
# sequence.gpl only when its bytes differ: GIFs are made again only for a
# palette that changed. The stamp .sequence-palette records that the palette
# is as new as the statistics, and holds palcut's options it was made with,
# so that changed ones (REFINE) remake the palette but not the statistics,
# nor the GIFs unless the palette's bytes changed. make -n and -q cannot run
# palcut to see whether the bytes change: for them sequence.gpl stays as it
# is, and what the palette needs is made first (an order-only prerequisite).
# The statistics are summed by palcut -s in as many runs as xargs needs for
# their names, then the palette is computed from the sums: the same palette,
# byte for byte, however they are grouped.
ifeq ($(palette),shared)
stats_shown = $(if $(word 4,$(stats)),$(firstword $(stats)) ... $(lastword $(stats)),$(stats))
ifeq ($(telling),)
sequence.gpl: .sequence-palette ;
else
sequence.gpl: | .sequence-palette ;
endif
ifneq ($(wildcard sequence.gpl),)
ifneq ($(file < .sequence-palette),$(palcut_flags))
.sequence-palette: FORCE
endif
else
.sequence-palette: FORCE
endif
.sequence-palette: $(stats) .sequence-stats | $(if $(gone),.sequence-gone)
	@$(say) "$(PALCUT) $(palcut_flags) -o sequence.gpl $(stats_shown)"; \
	dir=./$@.$(host).$$$$.tmp; $(call begin,"$$dir"); mkdir "$$dir" && \
	xargs <.sequence-stats sh -c 'sum=$$(mktemp "$$0/sum.XXXXXX") && \
	  exec $(PALCUT) -s -o "$$sum" "$$@"' "$$dir" && \
	$(PALCUT) $(palcut_flags) -o "$$dir/sequence.gpl" "$$dir"/sum.* && \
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
	@:$(if $(telling),,$(file >$@,$(stats_list)))
endif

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

# Every file of the frames there are and of those gone, with the temporary
# files of runs that were killed outright, of any machine. The names go to rm
# through a file, since a long sequence's would not fit in one command.
clean_names = $(addprefix ./,$(foreach frame,$(frames) $(gone),$(frame).raw $(frame).gif \
  $(frame).stats .$(frame).parts) $(temporaries))
clean:
	@:$(if $(telling),,$(file >.sequence-clean,$(clean_names)))
	xargs rm -rf <.sequence-clean
	rm -f .sequence-clean .sequence-options \
	  $(if $(wildcard .sequence-palette),sequence.gpl) .sequence-palette .sequence-stats
