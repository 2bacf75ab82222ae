# States named by labels. When the matrices of a run name their rows and
# columns with anything but integers ("H", "S1", ...), every name is a
# label: the labels are numbered 1, 2, ... in order of first appearance
# (row names, then column names, matrix after matrix), the run uses these
# numbers as its codes, and its results show the labels again. Matrices
# named by integers, or given `from_codes` and `to_codes`, keep their codes.

# The start codes of a run and the labels of its states (NULL when its
# states are integer codes): the one place where labels become codes.
# `transition_matrices` is a list of `transition_matrix` arguments (one per
# strategy); a labelled run keeps its labels when resumed.
read_states <- function(start_codes, transition_matrices, from_codes = NULL,
                        to_codes = NULL) {
  labels <- if (is.null(from_codes) && is.null(to_codes)) {
    state_labels_of(transition_matrices)
  }
  if (is.null(labels)) {
    return(list(start_codes = read_start_codes(start_codes), labels = NULL))
  }
  list(start_codes = codes_of_labels(start_codes, labels), labels = labels)
}

# The labels of the states the matrices name, or NULL when every name spells
# an integer code.
state_labels_of <- function(transition_matrices) {
  names <- unique(dimnames_of_matrices(transition_matrices))
  all_names <- unlist(names, use.names = FALSE)
  if (length(all_names) == 0L || !anyNA(parse_integer_names(all_names))) return(NULL)
  labels <- unique(all_names)
  if (anyNA(labels) || "-1" %in% labels) {
    stop("Matrices that name their states by labels must not use NA or \"-1\", which marks units with no row.",
         call. = FALSE)
  }
  labels
}

# The dimnames of every matrix in nested lists of matrices (by strategy,
# group and step), in order.
dimnames_of_matrices <- function(x) {
  if (is.matrix(x)) return(list(dimnames(x)))
  if (!is.list(x) || is.data.frame(x)) return(list())
  # Rates name their states once, for rows and columns alike.
  if (inherits(x, "mervak_rates")) {
    states <- as.character(x$states)
    return(list(list(states, states)))
  }
  if (inherits(x, "mervak_strategy")) return(dimnames_of_matrices(x$transition_matrix))
  single <- vapply(x, is.matrix, logical(1))
  if (all(single)) return(lapply(unname(x), dimnames))
  found <- vector("list", length(x))
  found[single] <- lapply(lapply(x[single], dimnames), list)
  found[!single] <- lapply(x[!single], dimnames_of_matrices)
  unlist(found, recursive = FALSE, use.names = FALSE)
}

# The codes of states given by name: in a run of labelled states, the
# number of each label ("-1" is -1, the code of units with no row); in a run
# of codes, the integer each name spells. NA where a name is no state; the
# caller says what that name should have been. The one reader of state
# names given by the user (start states, values, multipliers, rate terms).
state_codes <- function(names, labels) {
  names <- as.character(names)
  if (is.null(labels)) return(parse_integer_names(names))
  codes <- match(names, labels)
  codes[names %in% "-1"] <- -1L
  codes
}

# Start states given as labels (text, or a factor read by its labels) as
# the codes of a labelled run.
codes_of_labels <- function(start_codes, labels) {
  if (is.factor(start_codes)) start_codes <- as.character(start_codes)
  if (!is.character(start_codes)) {
    read_start_codes(start_codes)  # refuses what is not a vector of states
    if (all(is.na(start_codes))) return(rep(NA_integer_, length(start_codes)))
    stop(sprintf(paste(
      "`start` must be labels of states: the matrices name their states %s,",
      "so give the start states by those names (text or a factor)."
    ), quoted(utils::head(labels, 6L))), call. = FALSE)
  }
  codes <- state_codes(start_codes, labels)
  unknown <- unique(start_codes[is.na(codes) & !is.na(start_codes)])
  if (length(unknown) > 0L) {
    stop(sprintf("`start` has labels that name no state of the matrices: %s.",
                 quoted(utils::head(unknown, 10L))), call. = FALSE)
  }
  codes
}

# Codes of states given as labels in other arguments (`states` of the
# occupancy): labels must name states of the run.
codes_of_state_labels <- function(x, labels, arg) {
  codes <- state_codes(x, labels)
  unknown <- !is.na(x) & is.na(codes)
  if (any(unknown)) {
    stop(sprintf("`%s` has labels that name no state of the run: %s.", arg,
                 quoted(x[unknown])), call. = FALSE)
  }
  codes
}

# Codes shown by their labels: -1 (no row) as "-1", NA as NA. Without labels
# the codes are returned as they are.
name_states <- function(codes, labels) {
  if (is.null(labels)) return(codes)
  named <- labels[match(codes, seq_along(labels))]
  named[codes %in% -1L] <- "-1"
  attributes(named) <- attributes(codes)
  named
}

# A run of codes as a run of labels: a character matrix of the same shape,
# class and column names, with the labels in their order as `states`.
name_trajectories <- function(run, labels) {
  if (is.null(labels)) return(run)
  named <- name_states(run, labels)
  attr(named, "states") <- labels
  named
}

state_labels <- function(states) ifelse(is.na(states), "NA", as.character(states))

legend_labels <- function(states, labels) {
  codes <- state_labels(states)
  if (is.null(labels)) return(codes)
  if (is.null(names(labels))) return(rep_len(as.character(labels), length(codes)))
  found <- labels[codes]
  ifelse(is.na(found), codes, found)
}
