# The Sick-Sicker parameter sets of the PSA benchmarks: four uncertain
# parameters drawn from their distributions, and the model function that
# makes both strategies from one set.
sick_sicker_sets <- function(n_sets) {
  draw_parameter_sets(n_sets, list(
    p_hs1 = beta_dist(30, 170),
    p_s1h = beta_dist(60, 60),
    c_trt = gamma_dist(mean = 12000, sd = 1000),
    u_trt = beta_dist(mean = 0.95, sd = 0.02)
  ), seed = 1)
}
sick_sicker_model <- function(p) do.call(sick_sicker, p)
